#pragma once
// A private-profile (INI) file: "[section]" lines followed by "key=value" lines, read with the
// rules of the Windows private-profile functions so that files written there read the same here.
//
// - Section and key names compare without regard to ASCII case; names and values are trimmed of
//   blanks, and one pair of double quotes around a value is dropped (SlaveMachine="host" is host;
//   a value that itself starts and ends with a quote is written with a further pair). The first
//   section of a name and the first key of a name in it are the ones that count.
// - `getInt`: a missing key, or one with an empty value, gives the default; otherwise the leading
//   decimal digits after an optional sign are read ("12abc" is 12, "-5" is -5, "abc" and "0x10"
//   are 0), wrapping modulo 2^32 as the Windows reader does.
// - Lines starting with ';' or '#', blank lines, lines that are neither section nor key, and
//   other sections are kept byte for byte, in order, line endings included.
//
// Changes are kept in memory until `flush`, which rewrites the whole file through a temporary
// file in the same directory (written, synced, renamed over the old one; platform::AtomicFile),
// so a failed or interrupted write leaves the old file as it was. A file that may not be
// written is never replaced; in a directory that takes no new file a writable file is written
// in place. A failed flush reaches the user through platform::reportSaveFailure. A file larger
// than kMaxFileSize, or one that exists but cannot be read, is never overwritten: the store then
// acts as an empty file whose changes cannot be flushed, and `problem` says why.
//
// Not thread-safe; one owner uses it from one thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarno::platform {

class IniStore {
 public:
  // Settings files are a few hundred bytes; anything this large is not one of ours.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  // Reads the file at `path`; a missing file is an empty store.
  explicit IniStore(std::string path);

  const std::string& path() const { return path_; }

  // Reads the file again, dropping unflushed changes. False when the file exists but was not
  // read (too large, unreadable, not a regular file); `problem` then holds a message for the user.
  bool reload();
  const std::string& problem() const { return problem_; }

  int getInt(std::string_view section, std::string_view key, int defaultValue) const;
  std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  // Replace the key's value in place, or append the key at the end of its section, or append the
  // section at the end of the file. False for a name that cannot stand in a file (empty, with a
  // line break, '=' in a key, ']' in a section, leading or trailing blanks, a key starting with
  // '[', ';' or '#'). A value is cut at its first line break or NUL, which the format cannot hold.
  bool setInt(std::string_view section, std::string_view key, int value);
  bool setString(std::string_view section, std::string_view key, std::string_view value);

  // Whether there are changes that `flush` has not written yet.
  bool dirty() const { return dirty_; }
  // Writes the changes; true when there were none. On failure the file is as it was and the
  // changes stay pending.
  bool flush();

 private:
  enum class LineKind { Other, Section, Key };
  struct Line {
    std::string raw;  // as in the file, line ending included
    LineKind kind = LineKind::Other;
    std::string name;   // trimmed section or key name
    std::string value;  // trimmed value of a key
  };

  static Line parseLine(std::string raw, bool first);
  // Index of the first section line named `section`, or lines_.size().
  std::size_t findSection(std::string_view section) const;
  // Index of the key line in the section starting at `header`, or lines_.size().
  std::size_t findKey(std::size_t header, std::string_view key) const;
  std::size_t sectionEnd(std::size_t header) const;
  void ensureTerminated(std::size_t index);
  bool writeFile(const std::string& content);

  std::string path_;
  std::vector<Line> lines_;
  std::string newline_ = "\n";  // ending for lines we add: the file's own style
  std::string problem_;
  bool writable_ = true;
  bool dirty_ = false;
};

}  // namespace zarno::platform
