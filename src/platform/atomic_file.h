#pragma once
// Output that replaces a file only once it is complete: the bytes go to a temporary file beside
// the target, which is synced and renamed over the target at commit. Until then the earlier file
// stays as it was, whatever happens: a failed write, a full disk, a crash, a kill. The library,
// the settings and every picture and recording are saved this way.
//
// - A symbolic link is followed: the file it points to is replaced and the link stays.
// - A file that exists but may not be written is never replaced.
// - A target that exists and is not a regular file (a device such as /dev/null, a pipe) is
//   written directly; a directory is refused.
// - The temporary file is named ".<name>.~<pid>.<n>" and locked (flock) while it is written;
//   one that a killed process left beside the target (kill -9 runs no cleanup) is removed when
//   the next file of that name is opened.
// - Where the directory takes no new file (no permission) but the file itself may be written,
//   the caller may let the file be written in place instead (truncated, written, synced): better
//   than losing a save. A full disk never leads there: the earlier file is kept.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarno::platform {

enum class InPlaceFallback { Refused, Allowed };

class AtomicFile {
 public:
  AtomicFile() = default;
  // A file neither committed nor abandoned is abandoned: the earlier file stays.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Prepares to replace `path`. False, with error() naming the file and the system's reason,
  // when it cannot be written.
  bool open(const std::string& path, InPlaceFallback fallback = InPlaceFallback::Refused);
  bool isOpen() const { return fd_ >= 0; }
  // Where the bytes go until commit (the target itself when written directly or in place).
  const std::string& writtenPath() const { return written_; }
  // The file that is replaced (the target of a symbolic link).
  const std::string& targetPath() const { return target_; }
  bool writesInPlace() const { return mode_ == Mode::InPlace; }

  // Appends bytes; false, with error(), when the system refuses them (a full disk).
  bool write(std::span<const uint8_t> bytes);
  bool write(std::string_view bytes) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Syncs the bytes and puts the file in place. False, with error(), when that fails; the
  // earlier file then stays (except for a file written in place, which holds what was written).
  bool commit();
  // Closes and removes the temporary file; the earlier file stays.
  void abandon();

  // "The file "x" cannot be created: Permission denied", "Writing the file "x" failed: No space
  // left on device"; empty while all went well.
  const std::string& error() const { return error_; }
  // The system's reason alone ("Permission denied"); empty while all went well.
  const std::string& reason() const { return reason_; }

 private:
  enum class Mode { Replace, InPlace, Direct };
  bool fail(std::string message, int error);
  void release();

  int fd_ = -1;
  int slot_ = -1;  // the interrupt cleanup's record of the temporary file
  Mode mode_ = Mode::Replace;
  std::string requested_;
  std::string target_;
  std::string written_;
  std::string error_;
  std::string reason_;
};

// Replaces the file's contents with `bytes` in one step as above. False, with `reason` set to
// the system's reason when given, when the file could not be written.
bool replaceFileContents(const std::string& path, std::string_view bytes, InPlaceFallback fallback,
                         std::string* reason = nullptr);

// SIGINT, SIGTERM, SIGHUP and SIGXFSZ (a file past the size limit) remove the temporary files of
// every open AtomicFile before the signal ends the process as it would have, so Ctrl-C halfway through a recording leaves the
// earlier file and no litter; so does exit() with a file still open. A program calls this once;
// a handler the program had already installed for one of these signals is kept and that signal
// left alone.
void removeTemporaryFilesOnInterrupt();

// A save that failed for good reaches the user once, through the message sink: "Zarno could
// not save <what> to "<path>": <reason>". Further failures of the same file stay quiet until one
// of its saves succeeds again, so a setting written on every click does not bury the user in
// messages.
void reportSaveFailure(std::string_view what, const std::string& path, std::string_view reason);
void reportSaveSuccess(const std::string& path);

}  // namespace zarno::platform
