#pragma once

#include "platform/capture/V4l2Device.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;

// The camera's own settings, generated from its V4L2 controls: integers as
// sliders with their range (and a way back to the default), booleans as check
// boxes, menus as combo boxes, buttons as buttons; inactive controls disabled.
// Every change is applied at once, while the live view and the grabs go on.
// A change the camera refuses is named in the status line with the reason and
// the editor goes back to the camera's value; after each change the flags are read again, so that a control another one
// governs (exposure time under automatic exposure) follows at once.
class CCameraSettingsDlg : public QDialog {
    Q_OBJECT
public:
    CCameraSettingsDlg(const std::vector<platform::V4l2Control>& controls, platform::V4l2ControlSet& device,
                       QWidget* parent = nullptr);

private:
    struct Entry {
        platform::V4l2Control control;  // its value: the last one the camera took
        QWidget* editor;
        std::function<void(int32_t)> show; // puts a value back into the editor, quietly
    };

    QWidget* MakeEditor(size_t index);
    void Apply(size_t index, int32_t value);
    void RefreshFlags();

    platform::V4l2ControlSet& m_device;
    std::vector<Entry> m_entries;
    QLabel* m_status = nullptr;
};
