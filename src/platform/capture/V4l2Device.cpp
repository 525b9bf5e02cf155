/*
 * Lists, reads and sets a V4L2 device's controls through ioctls on one file descriptor. Requests
 * go through Ioctl, which records errno on failure and returns false. Controls walks the driver's
 * list once and builds a snapshot; QueryFlags later refreshes the flags of one entry. Callers
 * obtain a device from OpenV4l2Controls, which hands over to an installed opener if there is one.
 */
#include "platform/capture/V4l2Device.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

void SetFlags(const v4l2_queryctrl& q, V4l2Control* c)
{
    c->inactive = (q.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
    // A grabbed control is only temporarily unchangeable, so a later QueryFlags may find it
    // writable again.
    c->readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
}

} // namespace

V4l2Device::~V4l2Device()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool V4l2Device::Open(const std::string& path)
{
    // After a failed reopen m_fd is -1, and further requests fail with EBADF.
    if (m_fd >= 0)
        ::close(m_fd);
    // Controls can be changed while another handle streams from the device.
    m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        m_errno = errno;
    return m_fd >= 0;
}

bool V4l2Device::Ioctl(unsigned long request, void* arg)
{
    if (m_fd < 0) {
        m_errno = EBADF;
        return false;
    }
    int r;
    // A signal can interrupt the call before it is done; that is retried, not reported.
    do {
        r = ::ioctl(m_fd, request, arg);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        m_errno = errno;
    return r >= 0;
}

std::vector<V4l2Control> V4l2Device::Controls()
{
    std::vector<V4l2Control> controls;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Ioctl(VIDIOC_QUERYCTRL, &q)) {
        const uint32_t id = q.id;
        // Set before any continue, so that a skipped control still advances the walk: the driver
        // answers with the next higher id. The walk ends with the first failed query, whose errno
        // stays in m_errno even though the list is good.
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        if (q.flags & V4L2_CTRL_FLAG_DISABLED)
            continue;
        V4l2Control c;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER: c.type = V4l2Control::Type::Integer; break;
        case V4L2_CTRL_TYPE_BOOLEAN: c.type = V4l2Control::Type::Boolean; break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: c.type = V4l2Control::Type::Menu; break;
        case V4L2_CTRL_TYPE_BUTTON: c.type = V4l2Control::Type::Button; break;
        default: continue; // classes, strings, 64-bit and compound controls are not offered
        }
        c.id = id;
        // The length is bounded because a name may fill its array without a NUL.
        c.name.assign(reinterpret_cast<const char*>(q.name), strnlen(reinterpret_cast<const char*>(q.name), sizeof q.name));
        c.minimum = q.minimum;
        c.maximum = q.maximum;
        c.step = q.step > 0 ? static_cast<int32_t>(q.step) : 1;
        c.defaultValue = q.default_value;
        SetFlags(q, &c);
        if (c.type == V4l2Control::Type::Menu) {
            // Menus may have gaps: a refused index is left out, and the others keep their own
            // numbers, such as 0, 1, 3. A negative minimum yields no entries.
            for (int32_t i = q.minimum; i <= q.maximum && i >= 0; ++i) {
                v4l2_querymenu m{};
                m.id = id;
                m.index = static_cast<uint32_t>(i);
                if (!Ioctl(VIDIOC_QUERYMENU, &m))
                    continue;
                if (q.type == V4L2_CTRL_TYPE_INTEGER_MENU)
                    c.menu.emplace_back(i, std::to_string(m.value));
                else
                    c.menu.emplace_back(i, std::string(reinterpret_cast<const char*>(m.name),
                                                       strnlen(reinterpret_cast<const char*>(m.name), sizeof m.name)));
            }
        }
        if (c.type != V4l2Control::Type::Button && !GetControl(id, &c.value))
            c.value = c.defaultValue;
        controls.push_back(std::move(c));
    }
    return controls;
}

bool V4l2Device::GetControl(uint32_t id, int32_t* value)
{
    v4l2_control c{};
    c.id = id;
    if (!Ioctl(VIDIOC_G_CTRL, &c))
        return false;
    *value = c.value;
    return true;
}

bool V4l2Device::SetControl(uint32_t id, int32_t value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return Ioctl(VIDIOC_S_CTRL, &c);
}

bool V4l2Device::QueryFlags(V4l2Control* control)
{
    v4l2_queryctrl q{};
    q.id = control->id;
    if (!Ioctl(VIDIOC_QUERYCTRL, &q))
        return false;
    // Only the two flags change; value and range stay as Controls read them.
    SetFlags(q, control);
    return true;
}

namespace {

std::function<std::unique_ptr<V4l2ControlSet>(const std::string&)>& Opener()
{
    // Built on first use, so an opener can be installed even during static initialisation.
    static std::function<std::unique_ptr<V4l2ControlSet>(const std::string&)> opener;
    return opener;
}

} // namespace

std::unique_ptr<V4l2ControlSet> OpenV4l2Controls(const std::string& path)
{
    if (Opener())
        return Opener()(path);
    auto device = std::make_unique<V4l2Device>();
    if (!device->Open(path))
        return nullptr;
    return device;
}

void SetV4l2ControlsOpener(std::function<std::unique_ptr<V4l2ControlSet>(const std::string&)> opener)
{
    Opener() = std::move(opener);
}

} // namespace platform
