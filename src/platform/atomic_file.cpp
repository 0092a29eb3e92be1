#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/message_sink.h"

namespace zarno::platform {
namespace {

// --- The temporary files an interrupt must remove ------------------------------------------

// A signal handler may not allocate or lock, so the names live in fixed slots it can read.
constexpr int kCleanupSlots = 32;
constexpr std::size_t kCleanupPathBytes = 4096;
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

struct CleanupSlot {
  std::atomic<int> state{kFree};
  char path[kCleanupPathBytes];
};
std::array<CleanupSlot, kCleanupSlots> cleanupSlots;

int claimCleanupSlot(const std::string& path) {
  if (path.size() >= kCleanupPathBytes) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (!cleanupSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(cleanupSlots[i].path, path.c_str(), path.size() + 1);
    cleanupSlots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;  // more files open than slots: an interrupt then leaves this one behind
}

void releaseCleanupSlot(int slot) {
  if (slot >= 0) cleanupSlots[slot].state.store(kFree, std::memory_order_release);
}

void removeTemporaryFiles() {
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) ::unlink(slot.path);
  }
}

void removeTemporaryFilesAndDie(int signal) {
  const int savedErrno = errno;
  removeTemporaryFiles();
  errno = savedErrno;
  // SA_RESETHAND restored the default action; the signal is blocked until this handler
  // returns, and then ends the process as it would have without us.
  ::raise(signal);
}

// --- Small helpers ---------------------------------------------------------------------------

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The file a rename must replace: the target of a symbolic link rather than the link itself.
std::string resolvedTarget(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target = real;
  std::free(real);
  return target;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file system that cannot sync at all still gets the file.
bool synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS; }

std::atomic<unsigned> temporaryCounter{0};

// The process id in a temporary file's name ".<name>.~<pid>.<n>", or 0 when it is not one of
// ours for `name`.
pid_t temporaryOwner(std::string_view entry, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".~";
  if (!entry.starts_with(prefix)) return 0;
  entry.remove_prefix(prefix.size());
  const std::size_t dot = entry.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == entry.size()) return 0;
  long long pid = 0;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (i == dot) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dot && (pid = pid * 10 + (c - '0')) > 1 << 30) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporary files beside `target` that a process killed before it could remove
// them left (kill -9, a power cut): their process is gone, and nobody holds their lock (a
// writer in another process namespace still would). Ours and those of live processes stay.
void removeStaleTemporaries(const std::string& target) {
  const std::string directory = directoryOf(target);
  const std::string name = nameOf(target);
  DIR* entries = ::opendir(directory.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t owner = temporaryOwner(entry->d_name, name);
    if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = directory + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(entries);
}

std::mutex reportedMutex;
std::set<std::string> reportedPaths;

}  // namespace

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(std::string message, int error) {
  if (error_.empty()) {
    reason_ = std::strerror(error);
    error_ = std::move(message) + ": " + reason_;
  }
  return false;
}

void AtomicFile::release() {
  releaseCleanupSlot(slot_);
  slot_ = -1;
}

bool AtomicFile::open(const std::string& path, InPlaceFallback fallback) {
  abandon();
  error_.clear();
  reason_.clear();
  requested_ = path;
  target_ = resolvedTarget(path);
  const std::string cannotCreate = "The file " + quoted(path) + " cannot be created";

  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return fail(cannotCreate, EISDIR);
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or a pipe has no "earlier file" to keep, and renaming over it would be wrong.
    mode_ = Mode::Direct;
    written_ = target_;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0 || fail(cannotCreate, errno);
  }
  if (exists) {
    // Asking the system itself also answers for read-only file systems and access lists.
    const int probe = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) return fail("The file " + quoted(path) + " cannot be written", errno);
    ::close(probe);
  }

  mode_ = Mode::Replace;
  removeStaleTemporaries(target_);
  const std::string stem = directoryOf(target_) + "/." + nameOf(target_) + ".~" + std::to_string(::getpid()) + ".";
  int createError = 0;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    written_ = stem + std::to_string(temporaryCounter.fetch_add(1));
    // Mode 0666 lets the umask decide, as for any other file the program creates.
    fd_ = ::open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    createError = errno;
    if (fd_ < 0 && createError != EEXIST) break;
  }
  if (fd_ >= 0) {
    // Held while the file is written: it tells a later writer that this one is alive.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    slot_ = claimCleanupSlot(written_);
    if (exists) ::fchmod(fd_, old.st_mode & 07777);
    return true;
  }
  // Only a directory that refuses new files calls for writing in place; a full disk would leave
  // a truncated file.
  if (exists && fallback == InPlaceFallback::Allowed && (createError == EACCES || createError == EPERM)) {
    mode_ = Mode::InPlace;
    written_ = target_;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) return true;
    createError = errno;
  }
  written_.clear();
  return fail(cannotCreate, createError);
}

bool AtomicFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return fail("The file " + quoted(requested_) + " is not open", EBADF);
  if (!error_.empty()) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("Writing the file " + quoted(requested_) + " failed", errno);
    }
    if (written == 0) return fail("Writing the file " + quoted(requested_) + " failed", ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool AtomicFile::commit() {
  if (fd_ < 0) return fail("The file " + quoted(requested_) + " is not open", EBADF);
  if (!error_.empty()) {
    abandon();
    return false;
  }
  const std::string failed = "Writing the file " + quoted(requested_) + " failed";
  bool ok = mode_ == Mode::Direct || synced(fd_) || fail(failed, errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) ok = fail(failed, errno);
  if (mode_ != Mode::Replace) return ok;
  if (ok && ::rename(written_.c_str(), target_.c_str()) != 0) ok = fail(failed, errno);
  if (!ok) {
    ::unlink(written_.c_str());
    release();
    return false;
  }
  release();
  // Makes the rename itself durable; the new file is in place whatever this answers.
  const int directory = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return true;
}

void AtomicFile::abandon() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  if (mode_ == Mode::Replace) ::unlink(written_.c_str());
  release();
}

bool replaceFileContents(const std::string& path, std::string_view bytes, InPlaceFallback fallback,
                         std::string* reason) {
  AtomicFile file;
  const bool ok = file.open(path, fallback) && file.write(bytes) && file.commit();
  if (!ok && reason != nullptr) *reason = file.reason();
  return ok;
}

void removeTemporaryFilesOnInterrupt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // exit() destroys no local object, so a file still open then is removed here.
    std::atexit(removeTemporaryFiles);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = removeTemporaryFilesAndDie;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

void reportSaveFailure(std::string_view what, const std::string& path, std::string_view reason) {
  {
    std::lock_guard lock(reportedMutex);
    if (!reportedPaths.insert(path).second) return;
  }
  std::string text = "Zarno could not save ";
  text.append(what).append(" to ").append(quoted(path)).append(": ").append(reason).append(".");
  showMessage(text);
}

void reportSaveSuccess(const std::string& path) {
  std::lock_guard lock(reportedMutex);
  reportedPaths.erase(path);
}

}  // namespace zarno::platform
