#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One user control of a V4L2 device, as the Camera Settings dialog shows it.
struct V4l2Control {
    enum class Type { Integer, Boolean, Menu, Button };
    uint32_t id = 0;
    Type type = Type::Integer;
    std::string name;
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0, value = 0;
    bool inactive = false;     // e.g. exposure while automatic exposure is on
    bool readOnly = false;
    std::vector<std::pair<int32_t, std::string>> menu; // index and text, for menus
};

// A camera's controls as the Camera Settings dialog drives them.
class V4l2ControlSet {
public:
    virtual ~V4l2ControlSet() = default;
    virtual std::vector<V4l2Control> Controls() = 0;
    virtual bool SetControl(uint32_t id, int32_t value) = 0;
    // Reads the control's flags (inactive, read-only) afresh: a change to one
    // control may make another inactive or active again (automatic exposure
    // and the exposure time).
    virtual bool QueryFlags(V4l2Control* control) = 0;
    // errno of the last failed call.
    virtual int LastErrno() const = 0;
};

// The controls of a camera's V4L2 device node. The one place that turns V4L2
// ioctl failures into results; the last failure's errno is kept.
class V4l2Device : public V4l2ControlSet {
public:
    V4l2Device() = default;
    ~V4l2Device() override;
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    bool Open(const std::string& path);
    std::vector<V4l2Control> Controls() override;
    bool GetControl(uint32_t id, int32_t* value);
    bool SetControl(uint32_t id, int32_t value) override;
    bool QueryFlags(V4l2Control* control) override;
    int LastErrno() const override { return m_errno; }

private:
    bool Ioctl(unsigned long request, void* arg);

    int m_fd = -1;
    int m_errno = 0;
};

// The controls of the V4L2 device node at `path`, or none when it cannot be
// opened. Tests install another opener (none: back to V4l2Device).
std::unique_ptr<V4l2ControlSet> OpenV4l2Controls(const std::string& path);
void SetV4l2ControlsOpener(std::function<std::unique_ptr<V4l2ControlSet>(const std::string&)> opener);

} // namespace platform
