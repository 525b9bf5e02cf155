#pragma once

#include "platform/capture/V4l2Device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The camera settings a user changed, kept per camera so that they survive a
// replug or a restart (V4L2 resets them). Stored as one text per device id:
// "<control id>=<value>,..." in the order of the last change, so that an
// automatic mode switched off is applied before the value it governs.
using StoredControls = std::vector<std::pair<uint32_t, int32_t>>;

StoredControls ParseStoredControls(const std::string& text);
std::string FormatStoredControls(const StoredControls& controls);
// `controls` with `id` set to `value`, moved to the end.
void RememberControl(StoredControls& controls, uint32_t id, int32_t value);

// A control set that notes every change the camera took.
class RememberingControls : public platform::V4l2ControlSet {
public:
    explicit RememberingControls(platform::V4l2ControlSet& inner) : m_inner(inner) {}
    std::vector<platform::V4l2Control> Controls() override { return m_inner.Controls(); }
    bool SetControl(uint32_t id, int32_t value) override;
    bool QueryFlags(platform::V4l2Control* control) override { return m_inner.QueryFlags(control); }
    int LastErrno() const override { return m_inner.LastErrno(); }
    const StoredControls& Changes() const { return m_changes; }

private:
    platform::V4l2ControlSet& m_inner;
    StoredControls m_changes;
};

// Sets the stored controls on the camera; `warn` gets one text per control
// the camera refused, with its name and the reason.
void ApplyStoredControls(platform::V4l2ControlSet& camera, const StoredControls& controls,
                         const std::function<void(const std::string&)>& warn);

// The settings section that holds the stored controls, by device id.
inline constexpr const char* kCameraControlsSection = "Camera Controls";
