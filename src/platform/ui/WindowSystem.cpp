/*
 * Points Qt at its X11 plugin through the environment, when a Wayland session also offers an X
 * display and the user has chosen no platform.
 */
#include "platform/ui/WindowSystem.h"

#include <cstdlib>
#include <cstring>

namespace platform {

void PreferX11OnWayland(int argc, char** argv)
{
    // An empty variable counts as unset.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (set("QT_QPA_PLATFORM") || !set("WAYLAND_DISPLAY") || !set("DISPLAY"))
        return;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

} // namespace platform
