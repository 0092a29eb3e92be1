#pragma once
// Servers a test starts for itself, each in its own temporary directory, so that parallel tests
// never meet and the user's own sound server and session bus are never touched: a PulseAudio
// server with a null output, and a D-Bus session bus. Stopped by process id.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

namespace zarno::host::testing {

// Runs `argv` with the extra environment `env` ("NAME=value"); the child's process id.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int stdoutFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (stdoutFd >= 0) dup2(stdoutFd, 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    if (stdoutFd < 0) dup2(quiet, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void terminate(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// Waits up to `seconds` for `condition`.
template <typename Condition>
bool waitFor(Condition condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A PulseAudio server whose default output is the null sink "zarno_test" (its monitor is the
// default monitor), with a second source "zarno_mic" standing in for a microphone. PULSE_SERVER
// of this process points at it while it exists, and clients never start a server of their own.
class PrivateSoundServer {
 public:
  PrivateSoundServer() : directory_(makeTemporaryDirectory("pulse")) {
    std::filesystem::create_directories(directory_ + "/home");
    std::filesystem::create_directories(directory_ + "/run");
    std::ofstream(directory_ + "/client.conf") << "autospawn = no\n";
    setenv("PULSE_SERVER", address().c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (directory_ + "/client.conf").c_str(), 1);
  }
  ~PrivateSoundServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string address() const { return "unix:" + directory_ + "/native"; }
  const std::string& directory() const { return directory_; }

  bool start() {
    std::filesystem::remove(directory_ + "/native");
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                  "-L", "module-null-sink sink_name=zarno_test", "-L", "module-null-source source_name=zarno_mic",
                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + directory_ + "/native"},
                 {"HOME=" + directory_ + "/home", "XDG_RUNTIME_DIR=" + directory_ + "/run",
                  "XDG_CONFIG_HOME=" + directory_ + "/home/.config", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    return waitFor([this] { return run({"pactl", "info"}) == 0; }, 15);
  }
  void stop() { terminate(pid_); }

  // Runs a client of this server to its end; its exit status.
  static int run(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string directory_;
  pid_t pid_ = -1;
};

// A D-Bus session bus of its own; the address is in address().
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, fds[1]);
    close(fds[1]);
    char buffer[512];
    std::string line;
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0) line.append(buffer, size_t(n));
    close(fds[0]);
    address_ = line.substr(0, line.find('\n'));
  }
  ~PrivateSessionBus() { terminate(pid_); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace zarno::host::testing
