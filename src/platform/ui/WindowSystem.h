#pragma once

// Chooses the window system before the application object exists.
namespace platform {

// On a Wayland session a client never learns that its window was minimised
// (xdg-shell has no minimised state), so minimising could not send the main
// window to the tray. Where XWayland runs (GNOME and KDE start it), the
// program uses it instead; the user's own choice (QT_QPA_PLATFORM or
// -platform) is kept.
void PreferX11OnWayland(int argc, char** argv);

} // namespace platform
