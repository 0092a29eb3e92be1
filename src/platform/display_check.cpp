#include "platform/display_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace zarno::platform {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool displayReachable(std::string& why) {
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    why = "no display (DISPLAY is not set)";
    return false;
  }
  // A local display ":N" has its socket in /tmp/.X11-unix; remote ones are left to Qt.
  if (display[0] == ':') {
    const std::string number(display + 1, std::strcspn(display + 1, "."));
    struct stat info {};
    if (stat(("/tmp/.X11-unix/X" + number).c_str(), &info) != 0) {
      why = std::string("cannot reach the display ") + display;
      return false;
    }
  }
  return true;
}

}  // namespace zarno::platform
