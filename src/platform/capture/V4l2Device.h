#pragma once

#include <cstdint>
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

// The controls of a camera's V4L2 device node. The one place that turns V4L2
// ioctl failures into results; the last failure's errno is kept.
class V4l2Device {
public:
    V4l2Device() = default;
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    bool Open(const std::string& path);
    std::vector<V4l2Control> Controls();
    bool GetControl(uint32_t id, int32_t* value);
    bool SetControl(uint32_t id, int32_t value);
    int LastErrno() const { return m_errno; }

private:
    bool Ioctl(unsigned long request, void* arg);

    int m_fd = -1;
    int m_errno = 0;
};

} // namespace platform
