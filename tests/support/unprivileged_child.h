#pragma once
// Permission tests that mean something when the suite runs as root, as CI runs it: the body runs
// in a forked child that first becomes user nobody (65534), for whom file modes hold. Files the
// body needs are made by the body itself (as that user), in a directory the caller hands over.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zarno::test_support {

inline constexpr uid_t kNobody = 65534;

// Lets the child's user write `directory` (made by the parent, perhaps as root).
inline void handOver(const std::string& directory) {
  if (geteuid() == 0 && ::chown(directory.c_str(), kNobody, kNobody) != 0) return;
  // The parents only need to be passed through.
  for (std::filesystem::path p = std::filesystem::path(directory).parent_path(); p.has_relative_path();
       p = p.parent_path()) {
    struct stat status {};
    if (::stat(p.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), status.st_mode | S_IXOTH);
  }
}

// Runs `body` in a child process (as nobody when the tests run as root). Its answer: empty when
// every check held, else what failed, as the body said it.
inline std::string inUnprivilegedChild(const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(answer[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      result = "could not become user nobody";
    } else {
      result = body();
    }
    const char* at = result.data();
    size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(answer[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) result += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return result;
}

}  // namespace zarno::test_support
