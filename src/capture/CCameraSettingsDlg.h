#pragma once

#include "platform/capture/V4l2Device.h"

#include <QDialog>

#include <functional>
#include <vector>

// The camera's own settings, generated from its V4L2 controls: integers as
// sliders with their range (and a way back to the default), booleans as check
// boxes, menus as combo boxes, buttons as buttons; inactive controls disabled.
// Every change is applied at once, while the live view and the grabs go on.
class CCameraSettingsDlg : public QDialog {
    Q_OBJECT
public:
    using Setter = std::function<bool(uint32_t id, int32_t value)>;

    CCameraSettingsDlg(const std::vector<platform::V4l2Control>& controls, Setter setter, QWidget* parent = nullptr);

private:
    QWidget* MakeEditor(const platform::V4l2Control& control);

    Setter m_setter;
};
