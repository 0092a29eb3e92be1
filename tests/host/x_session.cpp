/*
 * Starts a virtual X display with an optional window manager, runs command-line tools against it,
 * and turns their output into window ids, rectangles and pixels. XSession::start comes first,
 * because it learns the display number that run puts in front of each command. findWindow then
 * gives the id that geometry, capture and frameGeometry take. The two long-lived programs are
 * ChildProcess objects, whose wait and stop share one remembered exit status. Failures come back
 * as false or an empty optional.
 */
#include "x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zarno::host::testing {
namespace {

using namespace std::chrono_literals;

// The bytes 00 00 01 02 give 258. Each goes through uint8_t first, since a negative char would
// spread its sign over the higher bytes. The caller makes sure that at + 3 is inside the string.
uint32_t bigEndian32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// Counts the zero bits below the lowest set bit: 0xFF0000 gives 16. The test for zero keeps an
// empty mask from looping forever.
int shiftOf(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& logPath, int keepFd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    // An inherited variable is dropped when the caller gives the same name, so the child never
    // sees both: DISPLAY=:0 gives way to DISPLAY=:7.
    for (const std::string& o : environment) overridden |= o.substr(0, o.find('=')) == name;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // These arrays only point into argv and env, which must stay unchanged until the spawn call
  // returns. Both need the closing null.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  (void)keepFd;  // inherited: opened without close-on-exec by the caller
  const int result = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the pid has no defined value; -1 makes wait and stop see no child.
  if (result != 0) pid_ = -1;
  return result == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Checks at least once, even with a zero timeout.
  do {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

void ChildProcess::stop() {
  // Once the child is reaped its number may belong to another process, so it must not be signalled
  // again.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!wait(3s)) {
    kill(pid_, SIGKILL);
    wait(3s);
  }
}

std::optional<Picture> parseXwd(const std::string& b) {
  // The fields read below end before byte 80, so this covers them all.
  if (b.size() < 100) return std::nullopt;
  const uint32_t headerSize = bigEndian32(b, 0);
  const uint32_t format = bigEndian32(b, 8);
  const uint32_t width = bigEndian32(b, 16), height = bigEndian32(b, 20);
  const uint32_t byteOrder = bigEndian32(b, 28);
  const uint32_t bitsPerPixel = bigEndian32(b, 44), bytesPerLine = bigEndian32(b, 48);
  const uint32_t redMask = bigEndian32(b, 56), greenMask = bigEndian32(b, 60), blueMask = bigEndian32(b, 64);
  const uint32_t colours = bigEndian32(b, 76);
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0) return std::nullopt;
  // Pixels follow the header and a colour table of 12 bytes an entry: a header of 160 and 256
  // colours put them at 3232.
  const size_t start = headerSize + static_cast<size_t>(colours) * 12;
  if (b.size() < start + static_cast<size_t>(bytesPerLine) * height) return std::nullopt;
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.pixels.resize(static_cast<size_t>(width) * height);
  const int bytes = static_cast<int>(bitsPerPixel / 8);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows advance by bytesPerLine, not width times bytes, because they may be padded.
      const auto* q = reinterpret_cast<const uint8_t*>(b.data() + start + y * bytesPerLine + x * bytes);
      uint32_t v = 0;
      // With byte order 0 the bytes 33 22 11 00 (hex) give 0x00112233; otherwise they give
      // 0x33221100.
      for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(q[i]) << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
      const uint32_t r = (v & redMask) >> shiftOf(redMask), g = (v & greenMask) >> shiftOf(greenMask),
                     bl = (v & blueMask) >> shiftOf(blueMask);
      // The packing relies on channels of eight bits each.
      p.pixels[y * width + x] = r << 16 | g << 8 | bl;
    }
  }
  return p;
}

bool XSession::available() { return onPath("Xvfb") && onPath("xdotool") && onPath("xwd"); }

XSession::~XSession() {
  // The window manager goes first, while its display still exists.
  windowManager_.stop();
  server_.stop();
}

bool XSession::start(int width, int height, bool windowManager, const std::string& workDirectory) {
  work_ = workDirectory;
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // No autorepeat: a key held down while the machine is busy (xdotool sleeps between press and
  // release) would otherwise arrive twice, and a check box's mnemonic would toggle it twice.
  const bool started = server_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-noreset", "-r"},
                                     {}, work_ + "/xvfb.log", fds[1]);
  // With this copy of the write end open, the read below would never see end of file if the server
  // died before writing.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  // The server writes its display number when it is ready.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  display_ = ":" + number;
  if (!windowManager) return true;
  if (!windowManager_.start({"openbox"}, {"DISPLAY=" + display_, "HOME=" + work_}, work_ + "/openbox.log")) return false;
  // Ready once it has claimed the screen as the window manager.
  for (int i = 0; i < 250; ++i) {
    const std::optional<std::string> check = run("xprop -root _NET_SUPPORTING_WM_CHECK");
    if (check && check->find("window id") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The DISPLAY prefix and the redirection each bind to one simple command, not to a whole pipeline.
// Output is appended by length, so the zero bytes in an xwd dump survive.
std::optional<std::string> XSession::run(const std::string& command) const {
  const std::string line = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

std::optional<std::string> XSession::findWindow(const std::string& pattern) const {
  // xdotool prints one id per line, and the first is taken.
  const std::optional<std::string> out = run("xdotool search --onlyvisible --name '" + pattern + "'");
  if (!out || out->empty()) return std::nullopt;
  return out->substr(0, out->find('\n'));
}

// Reads KEY=value lines such as WIDTH=640; other keys are ignored, and a missing one leaves its
// zero.
std::optional<XSession::Geometry> XSession::geometry(const std::string& window) const {
  const std::optional<std::string> out = run("xdotool getwindowgeometry --shell " + window);
  if (!out) return std::nullopt;
  Geometry g;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

std::optional<Picture> XSession::capture(const std::string& window) const {
  const std::optional<std::string> bytes = run(window == "root" ? "xwd -silent -root" : "xwd -silent -id " + window);
  if (!bytes) return std::nullopt;
  return parseXwd(*bytes);
}

}  // namespace zarno::host::testing

namespace zarno::host::testing {

std::optional<XSession::Geometry> frameGeometry(const XSession& session, const std::string& window) {
  const std::optional<std::string> info = session.run("xwininfo -id " + window);
  if (!info) return std::nullopt;
  // Takes the number after the first "name:", so "Width: 640" gives 640.
  auto field = [&](const std::string& name) -> std::optional<int> {
    const size_t at = info->find(name + ":");
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info->c_str() + at + name.size() + 1);
  };
  const std::optional<int> x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), width = field("Width"),
                           height = field("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5": left, right, top, bottom.
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = session.run("xprop -id " + window + " _NET_FRAME_EXTENTS").value_or("");
  const size_t equals = extents.find('=');
  // Without the property there is no equals sign, the extents stay zero and the frame is the
  // window itself.
  if (equals != std::string::npos) std::sscanf(extents.c_str() + equals + 1, " %d , %d , %d , %d", &left, &right, &top, &bottom);
  // A 640 by 480 window at 101, 120 with extents 1, 1, 20, 5 has its frame at 100, 100, sized 642
  // by 505.
  return XSession::Geometry{*x - left, *y - top, *width + left + right, *height + top + bottom};
}

// Meant for ChildProcess::start, where these entries replace inherited ones of the same name.
// Nothing may create no-session-bus in the work directory.
std::vector<std::string> zarnoEnvironment(const XSession& session, const std::string& home, const std::string& work) {
  return {"DISPLAY=" + session.display(), "ZARNO_HOME=" + home, "QT_QPA_PLATFORM=xcb", "HOME=" + work,
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + work + "/no-session-bus", "ZARNO_RANDOM_SEED=1"};
}

}  // namespace zarno::host::testing
