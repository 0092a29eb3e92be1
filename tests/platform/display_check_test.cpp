#include "platform/display_check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temporary_directory.h"

namespace zarno::platform {
namespace {

// The host and the plug-in ask the same question before Qt: the answer for each environment.
TEST(DisplayCheckTest, APlatformAWaylandDisplayOrAnXDisplayWithItsSocketIsReachable) {
  struct Case {
    const char* platform;
    const char* wayland;
    const char* display;
    bool reachable;
    const char* why;
  };
  const Case cases[] = {
      {"offscreen", nullptr, nullptr, true, ""},
      {nullptr, "wayland-0", nullptr, true, ""},
      {nullptr, nullptr, nullptr, false, "no display (DISPLAY is not set)"},
      {"", "", "", false, "no display (DISPLAY is not set)"},
      {nullptr, nullptr, ":4711", false, "cannot reach the display :4711"},
      {nullptr, nullptr, ":4711.0", false, "cannot reach the display :4711.0"},
      {nullptr, nullptr, "remote.example:0", true, ""},  // left to Qt
  };
  testing::EnvironmentVariable platform("QT_QPA_PLATFORM"), wayland("WAYLAND_DISPLAY"), display("DISPLAY");
  const auto set = [](testing::EnvironmentVariable& variable, const char* value) {
    if (value == nullptr) {
      variable.unset();
    } else {
      variable.set(value);
    }
  };
  for (const Case& c : cases) {
    set(platform, c.platform);
    set(wayland, c.wayland);
    set(display, c.display);
    std::string why;
    EXPECT_EQ(displayReachable(why), c.reachable) << (c.display ? c.display : "(none)");
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace zarno::platform
