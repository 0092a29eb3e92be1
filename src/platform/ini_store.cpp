#include "platform/ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"

namespace zarno::platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the argument, so it lives only as long as that text. Text made of
// blanks alone gives an empty view; past that check the second search must find something.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Independent of the locale: bytes outside A to Z, including those of UTF-8 letters, are compared
// exactly.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// The line without its "\n" or "\r\n".
std::string_view content(std::string_view raw) {
  // The order matters: the "\r" of "\r\n" is at the back only once the "\n" is gone.
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// Exactly what content() cut off, so the two together give the raw line again; empty for a last
// line without a line break.
std::string_view ending(std::string_view raw) {
  return raw.substr(content(raw).size());
}

// The Windows integer reader: an optional sign, then decimal digits up to the first other
// character, accumulated modulo 2^32.
int profileInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  // Negated modulo 2^32 as well: "-5" becomes 4294967291, which converts to the int -5.
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// One matching pair of quotes around a value, double or single, is not part of it, as for the
// Windows reader: SlaveMachine="host" and SlaveMachine='host' name host. Only that one pair
// goes: eight double quotes read as six.
std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The text a value is written as, so that reading it gives the value back.
std::string quotedIfNeeded(const std::string& value) {
  // A value such as "a" with its own quotes is stored as ""a"", from which a read drops just the
  // outer pair. Other values are written bare.
  return unquoted(value).size() != value.size() ? "\"" + value + "\"" : value;
}

bool hasAny(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// The explicit length keeps the NUL in the set; a view built from the pointer alone would end
// before it.
constexpr std::string_view kLineBreaks{"\r\n\0", 3};

// Outer blanks are refused because parsing trims them, so the stored name would differ from the
// one asked for.
bool validName(std::string_view name) {
  return !name.empty() && trimmed(name).size() == name.size() && !hasAny(name, kLineBreaks);
}

// Parsing ends the name at the first ']', so "a]b" would come back as "a".
bool validSection(std::string_view section) {
  return validName(section) && !hasAny(section, "]");
}

// A key with '=' would be split too early, and one of these first characters would turn the line
// into a section or a comment. Taking the front is valid because validName has already ruled out
// an empty key.
bool validKey(std::string_view key) {
  return validName(key) && !hasAny(key, "=") && key.front() != '[' && key.front() != ';' && key.front() != '#';
}

std::string errorText(int error) {
  return std::strerror(error);
}

// Closes the descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // Not copyable, since two owners would close the same descriptor number twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a failed delayed write).
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

IniStore::IniStore(std::string path) : path_(std::move(path)) {
  reload();
}

IniStore::Line IniStore::parseLine(std::string raw, bool first) {
  Line line;
  std::string_view text = content(raw);
  // The mark is skipped only for recognising the line; it stays in the raw bytes. Without this a
  // "[section]" on the first line would not be seen as one.
  if (first && text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  text = trimmed(text);
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // A '[' line with no ']' stays Other. Text after the ']' is ignored, and for "[ab]" the
    // bracket is at 3, so the name is the 2 characters from 1.
    if (close != std::string_view::npos) {
      line.kind = LineKind::Section;
      line.name = trimmed(text.substr(1, close - 1));
    }
  } else if (!text.empty() && text.front() != ';' && text.front() != '#') {
    // The first '=' divides the line, so "a=b=c" is key "a" with value "b=c". A line with nothing
    // before the '=' stays Other.
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && !trimmed(text.substr(0, equals)).empty()) {
      line.kind = LineKind::Key;
      line.name = trimmed(text.substr(0, equals));
      line.value = unquoted(trimmed(text.substr(equals + 1)));
    }
  }
  // Moved last, because the views used above point into this string.
  line.raw = std::move(raw);
  return line;
}

bool IniStore::reload() {
  // Everything is reset before the file is touched, so each early return below leaves an empty
  // store.
  lines_.clear();
  newline_ = "\n";
  problem_.clear();
  writable_ = true;
  dirty_ = false;

  // With no lines loaded the getters return their defaults, and the cleared flag makes flush fail
  // instead of replacing a file that was not read.
  auto refuse = [this](const std::string& why) {
    problem_ = "The settings file \"" + path_ + "\" " + why +
               ". It is left as it is and the default settings are used.";
    writable_ = false;
    return false;
  };

  // Non-blocking, so that a FIFO put in the file's place cannot stall the open.
  FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    // A missing file is no problem: the store stays empty and writable, so a later flush can
    // create it.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return refuse("cannot be read (" + errorText(errno) + ")");
  }
  struct stat status {};
  // Asked of the open descriptor, not the path, so the checks apply to the very file that is read.
  if (::fstat(file.get(), &status) != 0) return refuse("cannot be read (" + errorText(errno) + ")");
  if (!S_ISREG(status.st_mode)) return refuse("is not a regular file");
  if (static_cast<uint64_t>(status.st_size) > kMaxFileSize) return refuse("is larger than 1 MB");

  // Read at most one byte past the limit: the file may grow after the size check.
  std::string data(kMaxFileSize + 1, '\0');
  std::size_t size = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the end of the file or
  // a full buffer.
  while (size < data.size()) {
    const ssize_t got = ::read(file.get(), data.data() + size, data.size() - size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return refuse("cannot be read (" + errorText(errno) + ")");
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  // The spare byte tells the cases apart: 1048576 bytes pass, while 1048577 mean the file is too
  // large.
  if (size > kMaxFileSize) return refuse("is larger than 1 MB");
  data.resize(size);

  // Each piece keeps its line break: "a=1\nb=2" becomes "a=1\n" and "b=2". Joined again, the
  // pieces are the file.
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t newline = data.find('\n', start);
    const std::size_t end = newline == std::string::npos ? data.size() : newline + 1;
    lines_.push_back(parseLine(data.substr(start, end - start), start == 0));
    start = end;
  }
  if (!lines_.empty() && ending(lines_.front().raw) == "\r\n") newline_ = "\r\n";
  return true;
}

// The index is valid only until a line is inserted. Callers compare it with lines_.size() before
// using it.
std::size_t IniStore::findSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == LineKind::Section && sameName(lines_[i].name, section)) return i;
  }
  return lines_.size();
}

// One past the section's last line. `header` must be the index of an existing line, so callers
// deal with a missing section first.
std::size_t IniStore::sectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != LineKind::Section) ++i;
  return i;
}

std::size_t IniStore::findKey(std::size_t header, std::string_view key) const {
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key && sameName(lines_[i].name, key)) return i;
  }
  return lines_.size();
}

int IniStore::getInt(std::string_view section, std::string_view key, int defaultValue) const {
  const std::size_t header = findSection(section);
  if (header == lines_.size()) return defaultValue;
  const std::size_t found = findKey(header, key);
  // An empty value counts as missing, as it does for the Windows reader.
  if (found == lines_.size() || lines_[found].value.empty()) return defaultValue;
  return profileInt(lines_[found].value);
}

// Unlike getInt, a key that is present with an empty value gives the empty string, not the
// default.
std::string IniStore::getString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  const std::size_t header = findSection(section);
  if (header == lines_.size()) return std::string(defaultValue);
  const std::size_t found = findKey(header, key);
  if (found == lines_.size()) return std::string(defaultValue);
  return lines_[found].value;
}

bool IniStore::setInt(std::string_view section, std::string_view key, int value) {
  return setString(section, key, std::to_string(value));
}

// Needed before a line is added behind the file's last one, which may lack a line break: "a=1" and
// "b=2" would otherwise merge into "a=1b=2".
void IniStore::ensureTerminated(std::size_t index) {
  if (!lines_[index].raw.ends_with('\n')) lines_[index].raw += newline_;
}

bool IniStore::setString(std::string_view section, std::string_view key, std::string_view value) {
  if (!validSection(section) || !validKey(key)) return false;
  // Leading and trailing blanks would not survive a read either; cutting them here keeps
  // what is in memory equal to what the file will give back.
  const std::string text(trimmed(value.substr(0, value.find_first_of(kLineBreaks))));

  const std::size_t header = findSection(section);
  if (header == lines_.size()) {
    if (!lines_.empty()) {
      ensureTerminated(lines_.size() - 1);
      // A blank line sets the new section apart, unless the file already ends with one.
      if (!trimmed(content(lines_.back().raw)).empty()) lines_.push_back(parseLine(newline_, false));
    }
    lines_.push_back(parseLine("[" + std::string(section) + "]" + newline_, false));
    lines_.push_back(parseLine(std::string(key) + "=" + quotedIfNeeded(text) + newline_, false));
    dirty_ = true;
    return true;
  }

  const std::size_t found = findKey(header, key);
  if (found != lines_.size()) {
    Line& line = lines_[found];
    // An unchanged value leaves the store clean, so flush does not rewrite the file for it.
    if (line.value == text) return true;
    // The file's own spelling of the key is kept.
    line.raw = line.name + "=" + quotedIfNeeded(text) + std::string(ending(line.raw));
    line.value = text;
    dirty_ = true;
    return true;
  }

  // The new key goes behind the section's last key, or right behind the header if it has none.
  // With the header at 0, a key at 1, a blank line at 2 and the next section at 3, it is inserted
  // at 2 and the blank line still separates the sections.
  std::size_t last = header;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) last = i;
  }
  ensureTerminated(last);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1),
                parseLine(std::string(key) + "=" + quotedIfNeeded(text) + newline_, false));
  dirty_ = true;
  return true;
}

bool IniStore::flush() {
  // Tested before writability, so a store that refused its file still reports success when nothing
  // is pending.
  if (!dirty_) return true;
  if (!writable_) return false;
  std::string data;
  for (const Line& line : lines_) data += line.raw;
  if (!writeFile(data)) return false;
  // Cleared only after a successful write, so a failed flush can be tried again.
  dirty_ = false;
  return true;
}

bool IniStore::writeFile(const std::string& data) {
  // A directory that takes no new file still lets a writable settings file be saved in place.
  std::string reason;
  if (!replaceFileContents(path_, data, InPlaceFallback::Allowed, &reason)) {
    reportSaveFailure("the settings", path_, reason);
    return false;
  }
  reportSaveSuccess(path_);
  return true;
}

}  // namespace zarno::platform
