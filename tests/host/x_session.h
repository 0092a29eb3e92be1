#pragma once
// Running the real programs on a display of their own: an Xvfb server (its number chosen by
// the server, so tests never collide), optionally openbox as the window manager, and the
// X tools that look at the screen and send input (xdotool, xwd, xprop).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarno::host::testing {

// A child process; killed (SIGTERM, then SIGKILL) when still running at destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `argv` with these extra NAME=VALUE entries over the current environment; standard
  // output and error go to `logPath` (or /dev/null).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& logPath = "/dev/null", int keepFd = -1);
  // The exit status, or nothing when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An RGB picture read from an XWD file.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Parses an XWD dump (ZPixmap, 24 or 32 bits per pixel); nothing for anything else.
std::optional<Picture> parseXwd(const std::string& bytes);

class XSession {
 public:
  // Whether Xvfb is installed (the setup script installs it).
  static bool available();

  XSession() = default;
  ~XSession();
  // Starts Xvfb at width × height, and openbox when `windowManager`; false when either fails.
  bool start(int width, int height, bool windowManager, const std::string& workDirectory);
  const std::string& display() const { return display_; }

  // Runs a command line (sh -c) on this display; its standard output, or nothing on failure.
  std::optional<std::string> run(const std::string& command) const;
  // The first visible window whose name matches `pattern` (xdotool's regular expression).
  std::optional<std::string> findWindow(const std::string& pattern) const;
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(const std::string& window) const;
  std::optional<Picture> capture(const std::string& window) const;  // "root" for the screen

 private:
  ChildProcess server_;
  ChildProcess windowManager_;
  std::string display_;
  std::string work_;
};

}  // namespace zarno::host::testing

namespace zarno::host::testing {

// The rectangle of a window's frame on the screen: where xwininfo puts the window (xdotool's
// position counts a reparenting window manager's offset twice) grown by the frame the window
// manager reports (_NET_FRAME_EXTENTS; none without one).
std::optional<XSession::Geometry> frameGeometry(const XSession& session, const std::string& window);

// The environment a zarno on `session` runs with: its data directory, the work directory as its
// home, the X platform, a session bus address that leads nowhere, so that no media player or
// desktop service of the machine reaches it (a song change there would change its bene), and a
// fixed random seed, so that its mutations and children are the same in every run.
std::vector<std::string> zarnoEnvironment(const XSession& session, const std::string& home, const std::string& work);

}  // namespace zarno::host::testing
