/*
 * Turns stored camera settings into text and back, notes the changes a camera accepted, and
 * replays them. Parsing and noting both go through RememberControl, which keeps one entry per id
 * with the latest last, and ApplyStoredControls replays in that same order.
 */
#include "capture/CameraControls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

using platform::V4l2Control;

StoredControls ParseStoredControls(const std::string& text)
{
    StoredControls controls;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        unsigned long id = 0;
        long value = 0;
        // Catches trailing characters: "0x10=5" converts two fields and is kept, "0x10=5z"
        // converts three and is dropped.
        char rest = 0;
        // A damaged entry is skipped, the others still apply.
        if (std::sscanf(item.c_str(), "%lx=%ld%c", &id, &value, &rest) == 2 && id <= UINT32_MAX &&
            value >= INT32_MIN && value <= INT32_MAX)
            RememberControl(controls, static_cast<uint32_t>(id), static_cast<int32_t>(value));
    }
    return controls;
}

std::string FormatStoredControls(const StoredControls& controls)
{
    std::string text;
    for (const auto& [id, value] : controls) {
        // The longest item is a comma, "0x", 8 hex digits, "=" and 11 characters of value, 23 in
        // all plus the terminator.
        char item[48];
        std::snprintf(item, sizeof item, "%s0x%x=%d", text.empty() ? "" : ",", id, value);
        text += item;
    }
    return text;
}

void RememberControl(StoredControls& controls, uint32_t id, int32_t value)
{
    // Erased and appended rather than updated in place, so that the order follows the last change:
    // setting 1 to 6 in {1=5, 2=7} gives {2=7, 1=6}.
    controls.erase(std::remove_if(controls.begin(), controls.end(), [id](const auto& c) { return c.first == id; }),
                   controls.end());
    controls.emplace_back(id, value);
}

bool RememberingControls::SetControl(uint32_t id, int32_t value)
{
    // A refused change is not noted, so it is not replayed later.
    if (!m_inner.SetControl(id, value))
        return false;
    // A button is an action, not a setting.
    for (const V4l2Control& c : m_inner.Controls())
        if (c.id == id && c.type == V4l2Control::Type::Button)
            return true;
    RememberControl(m_changes, id, value);
    return true;
}

void ApplyStoredControls(platform::V4l2ControlSet& camera, const StoredControls& controls,
                         const std::function<void(const std::string&)>& warn)
{
    if (controls.empty())
        return;
    // Read once, to name controls in the warnings and to pass over ids this camera lacks.
    const std::vector<V4l2Control> known = camera.Controls();
    for (const auto& [id, value] : controls) {
        auto it = std::find_if(known.begin(), known.end(), [id = id](const V4l2Control& c) { return c.id == id; });
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "0x%x", id);
        const std::string name = it != known.end() ? it->name : fallback;
        if (it == known.end()) {
            warn("Camera setting " + name + " not applied (the camera has no such control)");
            continue;
        }
        // A refusal is reported and the loop goes on. The errno is read before another control is
        // set.
        if (!camera.SetControl(id, value))
            warn("Camera setting " + name + " not applied (" + std::strerror(camera.LastErrno()) + ")");
    }
}
