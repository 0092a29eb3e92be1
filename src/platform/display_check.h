#pragma once
// Whether a display can be reached, asked before Qt is: Qt ends the process when it cannot reach
// one, which would take a host that loaded the plug-in down with it.

#include <string>

namespace zarno::platform {

// True when QT_QPA_PLATFORM names a platform, WAYLAND_DISPLAY is set, or DISPLAY names an X
// display whose socket is there (a local ":N"; remote displays are left to Qt). Otherwise false,
// with the reason in `why` ("no display (DISPLAY is not set)", "cannot reach the display :5").
bool displayReachable(std::string& why);

}  // namespace zarno::platform
