#include "library/library_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "library/library_merge.h"
#include "library/record_text.h"
#include "platform/atomic_file.h"
#include "platform/data_directory.h"
#include "platform/embedded_resources.h"
#include "platform/message_sink.h"
#include "render/bene_renderer.h"

namespace zarno::library {
namespace {

constexpr std::string_view kExportFile = "zarno.all";
constexpr std::string_view kBuiltinCopyFile = "zarno.tmp";

// How long a save waits for another Zarno's save of the same library to end. Saves take
// milliseconds; a holder this slow is stuck, and the save goes ahead without the lock.
constexpr auto kLockWait = std::chrono::seconds(5);
// Names tried for the copy of a damaged library: "zarno.zar.bak", then ".bak.1" and so on.
constexpr int kBackupNames = 100;

// --- Bytes in ------------------------------------------------------------------------------

class FileSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  int next() { return getc_unlocked(file_); }
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
};

class MemorySource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int next() { return position_ < bytes_.size() ? bytes_[position_++] : EOF; }
  bool failed() const { return false; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// The bytes of a library file as UTF-8 text. A UTF-8 byte-order mark at the start is dropped;
// after a UTF-16 one (as an editor may save the file) the rest is converted. A code unit that is
// no character (a lone surrogate, an odd last byte) becomes U+FFFD and marks the text damaged.
template <class Source>
class TextDecoder {
 public:
  explicit TextDecoder(Source& source) : source_(source) {}

  int next() {
    if (!sniffed_) sniff();
    if (pendingAt_ < pendingCount_) return pending_[pendingAt_++];
    if (encoding_ == Encoding::Utf8) return source_.next();
    return nextFromUtf16();
  }
  bool failed() const { return source_.failed(); }
  // Set once a character could not be decoded; cleared by the caller when it has counted it.
  bool damaged = false;

 private:
  enum class Encoding { Utf8, Utf16Little, Utf16Big };

  void sniff() {
    sniffed_ = true;
    const int first = source_.next();
    if (first == EOF) return;
    const int second = first == 0xEF || first == 0xFF || first == 0xFE ? source_.next() : EOF;
    if (first == 0xFF && second == 0xFE) {
      encoding_ = Encoding::Utf16Little;
    } else if (first == 0xFE && second == 0xFF) {
      encoding_ = Encoding::Utf16Big;
    } else if (first == 0xEF && second == 0xBB) {
      const int third = source_.next();
      if (third == 0xBF) return;
      hold(first);
      hold(second);
      if (third != EOF) hold(third);
    } else {
      hold(first);
      if (second != EOF) hold(second);
    }
  }

  void hold(int byte) { pending_[pendingCount_++] = byte; }

  // The next code unit, or -1 at the end (an odd last byte is damage).
  int32_t unit() {
    if (heldUnit_ >= 0) return std::exchange(heldUnit_, -1);
    const int a = source_.next();
    if (a == EOF) return -1;
    const int b = source_.next();
    if (b == EOF) {
      damaged = true;
      return 0xFFFD;
    }
    return encoding_ == Encoding::Utf16Little ? (b << 8 | a) : (a << 8 | b);
  }

  int nextFromUtf16() {
    const int32_t first = unit();
    if (first < 0) return EOF;
    uint32_t point = static_cast<uint32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      const int32_t second = unit();
      if (second >= 0xDC00 && second <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + static_cast<uint32_t>(second - 0xDC00);
      } else {
        heldUnit_ = second;
        point = 0xFFFD;
        damaged = true;
      }
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
      point = 0xFFFD;
      damaged = true;
    }
    pendingAt_ = pendingCount_ = 0;
    if (point < 0x80) {
      hold(static_cast<int>(point));
    } else if (point < 0x800) {
      hold(static_cast<int>(0xC0 | point >> 6));
      hold(static_cast<int>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      hold(static_cast<int>(0xE0 | point >> 12));
      hold(static_cast<int>(0x80 | (point >> 6 & 0x3F)));
      hold(static_cast<int>(0x80 | (point & 0x3F)));
    } else {
      hold(static_cast<int>(0xF0 | point >> 18));
      hold(static_cast<int>(0x80 | (point >> 12 & 0x3F)));
      hold(static_cast<int>(0x80 | (point >> 6 & 0x3F)));
      hold(static_cast<int>(0x80 | (point & 0x3F)));
    }
    return pending_[pendingAt_++];
  }

  Source& source_;
  Encoding encoding_ = Encoding::Utf8;
  bool sniffed_ = false;
  int pending_[4] = {};
  int pendingCount_ = 0;
  int pendingAt_ = 0;
  int32_t heldUnit_ = -1;
};

// What reading a text met besides its records.
struct ReadOutcome {
  bool complete = false;  // read to its end
  SkippedText skipped;
};

// The lines of a text. A line ends at LF, at CR LF or at a CR alone, so files saved with any of
// them read alike; a line longer than kMaxLineLength is cut there, its rest read as a line of
// its own.
template <class Source>
class LineReader {
 public:
  explicit LineReader(Source& bytes) : text_(bytes) {}

  // The next line without its line end into `line`; false at the end of the text.
  bool next(std::string& line) {
    line.clear();
    if (atEnd_) return false;
    while (line.size() < kMaxLineLength) {
      const int c = ahead_ != kNothing ? std::exchange(ahead_, kNothing) : text_.next();
      if (c == EOF) {
        atEnd_ = true;
        return !line.empty();
      }
      if (c == '\n') break;
      if (c == '\r') {
        if ((ahead_ = text_.next()) == '\n') ahead_ = kNothing;
        break;
      }
      line += static_cast<char>(c);
    }
    ++lineNumber_;
    if (text_.damaged) {
      damage_.add(lineNumber_, 1);
      text_.damaged = false;
    }
    return true;
  }
  // Lines in which a character could not be decoded.
  const SkippedText& damage() const { return damage_; }

 private:
  static constexpr int kNothing = EOF - 1;

  TextDecoder<Source> text_;
  int ahead_ = kNothing;  // a character read past a CR
  bool atEnd_ = false;
  size_t lineNumber_ = 0;
  SkippedText damage_;
};

// Feeds the text line by line to a parser and hands each finished record to `take`, which
// answers whether it kept it (a refused record counts as skipped).
template <class Source, class Take>
ReadOutcome readRecords(Source& bytes, Take take) {
  LineReader<Source> lines(bytes);
  RecordParser parser;
  ReadOutcome outcome;
  std::string line;
  try {
    while (lines.next(line)) {
      parser.parseRecordLine(line);
      if (std::unique_ptr<BeneRecord> record = parser.takeFinishedRecord()) {
        if (!take(std::move(record))) parser.skipFinishedRecord();
      }
    }
  } catch (const std::bad_alloc&) {
    // The records read so far stay; the rest of the text counts as unread.
    outcome.skipped = parser.skipped();
    return outcome;
  }
  parser.finish();
  outcome.skipped = parser.skipped();
  if (lines.damage().lines > 0) outcome.skipped.add(lines.damage().firstLine, lines.damage().lines);
  outcome.complete = !bytes.failed();
  return outcome;
}

// A library file read from disk.
struct FileRead {
  bool opened = false;  // false: missing (error ENOENT), unreadable or not a regular file
  int error = 0;        // errno of a failed open; EISDIR or EINVAL for what is no regular file
  FileIdentity identity;
  ReadOutcome outcome;
};

FileIdentity identityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, static_cast<int64_t>(status.st_mtim.tv_sec),
          static_cast<int64_t>(status.st_mtim.tv_nsec)};
}

// Reads only: a library we may read but not write is still shown (and then never written).
template <class Take>
FileRead readFileRecords(const std::string& path, Take take) {
  FileRead read;
  // Only regular files: a directory "opens" and reads as nothing, and a pipe could wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    read.error = errno;
    return read;
  }
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    read.error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return read;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    read.error = errno;
    ::close(fd);
    return read;
  }
  read.opened = true;
  read.identity = identityOf(status);
  FileSource source(file);
  read.outcome = readRecords(source, take);
  std::fclose(file);
  return read;
}

auto offerTo(BeneLibrary& library, bool builtIn) {
  return [&library, builtIn](std::unique_ptr<BeneRecord> record) {
    record->setBuiltIn(builtIn);
    return library.addRecord(record, false);  // a refused duplicate is freed here
  };
}

bool fileExists(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string linesText(const SkippedText& skipped) {
  return std::to_string(skipped.lines) + (skipped.lines == 1 ? " line" : " lines") + " that Zarno could not read " +
         "as benes (" + (skipped.lines == 1 ? "line " : "from line ") + std::to_string(skipped.firstLine) + ")";
}

std::string reasonOf(int error) {
  if (error == EINVAL) return "it is not a regular file";
  if (error == EISDIR) return "it is a directory";
  return std::strerror(error);
}

void appendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// The user library's text, record by record, before the records are joined.
struct UserRecordText {
  std::string_view name;
  std::string_view text;
};

// --- The lock and the copy aside -----------------------------------------------------------

// flock on "<library>.lock" beside the library, so that two Zarno saving the same library take
// turns: each reads what the other wrote before it writes. Without a lock file (a directory that
// takes no new file) or after kLockWait the save goes ahead alone.
class LibraryLock {
 public:
  explicit LibraryLock(const std::string& libraryPath) {
    fd_ = ::open((libraryPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~LibraryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  int fd_ = -1;
};

// The first free name of "<path>.bak", "<path>.bak.1", ..., or empty.
std::string freeBackupName(const std::string& path) {
  for (int i = 0; i < kBackupNames; ++i) {
    const std::string name = path + ".bak" + (i == 0 ? std::string() : "." + std::to_string(i));
    if (!fileExists(name)) return name;
  }
  return {};
}

// Copies `from` byte for byte to `to` (put in place only once complete); false with `reason`.
bool copyFile(const std::string& from, const std::string& to, std::string& reason) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  platform::AtomicFile copy;
  bool ok = copy.open(to);
  uint8_t buffer[65536];
  for (ssize_t got = 1; ok && got > 0;) {
    got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno != EINTR) {
      reason = std::strerror(errno);
      ok = false;
    } else if (got > 0) {
      ok = copy.write(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
    }
  }
  ::close(fd);
  if (ok && copy.commit()) return true;
  if (reason.empty()) reason = copy.reason();
  return false;
}

// Makes sure a damaged library file is copied aside before anything writes over it. True when
// it is (now, with `message` for the user, or before); false, with `reason`, when no copy
// could be made.
bool keepDamagedFileAside(BeneLibrary& library, const std::string& path, const FileRead& read, std::string& reason,
                          std::string& message) {
  if (read.outcome.skipped.lines == 0 || library.userFile().keptAside() == read.identity) return true;
  const std::string copy = freeBackupName(path);
  if (copy.empty()) {
    reason = "every name for a copy is taken";
    return false;
  }
  if (!copyFile(path, copy, reason)) return false;
  library.userFile().setKeptAside(read.identity);
  message = "The bene library " + quoted(path) + " holds " + linesText(read.outcome.skipped) +
            ". The file as it was is kept as " + quoted(copy) + ".";
  return true;
}

// Reads the user library into `library` and remembers what the file held, saying what kept it
// from being read or written.
void loadUserLibrary(BeneLibrary& library, const std::string& path) {
  UserFileState& state = library.userFile();
  std::vector<std::pair<std::string, UserFileState::Entry>> held;
  std::set<std::string, std::less<>> names;
  const FileRead user = readFileRecords(path, [&](std::unique_ptr<BeneRecord> record) {
    // A second record of a name is refused (and would be gone after a save); the first is what
    // the file holds, whether or not the library takes it (a second load takes nothing).
    if (!names.emplace(record->nameText()).second) return false;
    held.emplace_back(std::string(record->nameText()), UserFileState::Entry{recordText(*record), record->deleted() != 0});
    record->setBuiltIn(false);
    library.addRecord(record, false);
    return true;
  });
  if (!user.opened || !user.outcome.complete) {
    if (user.error == ENOENT) {
      state.setInSync(true);
      return;
    }
    const std::string why = user.opened ? std::string("reading it failed") : reasonOf(user.error);
    platform::showMessage("Zarno cannot read the bene library " + quoted(path) + ": " + why +
                          ". Its benes are not shown, and Zarno leaves the file as it is.");
    state.setRefusalReported(true);
    return;
  }
  state.clearRecords();
  for (auto& [name, entry] : held) state.remember(std::move(name), std::move(entry));
  std::string reason, message;
  if (!keepDamagedFileAside(library, path, user, reason, message)) {
    platform::showMessage("The bene library " + quoted(path) + " holds " + linesText(user.outcome.skipped) +
                          ", and no copy of it could be kept (" + reason +
                          "). Zarno leaves the file as it is and saves no benes to it.");
    state.setRefusalReported(true);
    return;
  }
  state.setInSync(true);
  if (!message.empty()) platform::showMessage(message + " Zarno goes on with the benes it read.");
}

void loadBuiltinCollection(BeneLibrary& library) {
  const std::string copy = platform::dataFilePath(kBuiltinCopyFile);
  bool builtinRead = false;
  if (platform::writeResourceToFile(kBuiltinCollectionType, kBuiltinCollectionId, copy)) {
    const FileRead builtin = readFileRecords(copy, offerTo(library, true));
    builtinRead = builtin.opened && builtin.outcome.complete;
  }
  ::unlink(copy.c_str());
  if (!builtinRead) {
    // The data directory may be read-only or full: the collection is in memory all the same.
    MemorySource source(builtinCollectionText());
    readRecords(source, offerTo(library, true));
  }
}

// The user library's text merged with what the file holds now (another Zarno may have saved
// since this one read it), into `merged`; none, with the failure reported, when the file must
// be left as it is.
std::optional<std::string> mergedUserText(BeneLibrary& library, const std::string& path,
                                          std::vector<MergedRecord>& merged) {
  constexpr std::string_view kWhat = "the bene library";
  std::vector<std::unique_ptr<BeneRecord>> disk;
  const FileRead now = readFileRecords(path, [&disk](std::unique_ptr<BeneRecord> record) {
    disk.push_back(std::move(record));
    return true;
  });
  if (!now.opened && now.error != ENOENT) {
    platform::reportSaveFailure(kWhat, path, "it cannot be read now (" + reasonOf(now.error) + "), so it is left as it is");
    return std::nullopt;
  }
  std::string reason, message;
  if (now.opened && !keepDamagedFileAside(library, path, now, reason, message)) {
    platform::reportSaveFailure(kWhat, path, "it holds " + linesText(now.outcome.skipped) +
                                                 " and no copy of it could be kept (" + reason + ")");
    return std::nullopt;
  }
  if (!message.empty()) platform::showMessage(message);
  merged = mergeUserLibrary(library, disk);
  std::string text = "version=" + std::to_string(kFileVersion) + "\r\n";
  for (const MergedRecord& record : merged) appendWithCrLf(text, record.text);
  return text;
}

// What the file holds once the save wrote `merged`.
void rememberWritten(UserFileState& state, std::vector<MergedRecord>& merged) {
  state.clearRecords();
  state.clearRemoved();
  for (MergedRecord& record : merged) state.remember(std::move(record.name), {std::move(record.text), record.deleted});
  state.setInSync(true);
}

}  // namespace

bool readLibraryFile(BeneLibrary& library, const std::string& path, bool builtIn) {
  return readFileRecords(path, offerTo(library, builtIn)).opened;
}

bool loadBeneLibrary(BeneLibrary& library, const std::string& userPath) {
  library.setUserPath(userPath);
  loadUserLibrary(library, userPath);
  loadBuiltinCollection(library);
  return true;
}

std::span<const uint8_t> builtinCollectionText() {
  return platform::findResource(kBuiltinCollectionType, kBuiltinCollectionId);
}

std::vector<std::unique_ptr<BeneRecord>> parseLibraryText(std::span<const uint8_t> text) {
  std::vector<std::unique_ptr<BeneRecord>> records;
  MemorySource source(text);
  readRecords(source, [&records](std::unique_ptr<BeneRecord> record) {
    records.push_back(std::move(record));
    return true;
  });
  return records;
}

std::vector<std::unique_ptr<BeneRecord>> builtinCollection() { return parseLibraryText(builtinCollectionText()); }

std::string libraryFileText(const BeneLibrary& library, bool exportAll) {
  // The library's records, and those of the user file that another Zarno saved and this one
  // carries without having read them into the library.
  std::vector<std::string> texts;
  std::vector<UserRecordText> records;
  texts.reserve(library.count());  // no reallocation: `records` points into it
  for (size_t i = 0; i < library.count(); ++i) {
    const BeneRecord& record = *library.record(i);
    if (exportAll ? record.deleted() != 0 : record.builtIn()) continue;
    texts.push_back(recordText(record));
    records.push_back({record.nameText(), texts.back()});
  }
  const UserFileState& state = library.userFile();
  for (const auto& [name, entry] : state.records()) {
    if ((exportAll && entry.deleted) || state.wasRemoved(name) || library.findRecord(name, std::nullopt) >= 0) continue;
    records.push_back({name, entry.text});
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const UserRecordText& a, const UserRecordText& b) { return compareFolded(a.name, b.name) < 0; });
  std::string text = "version=" + std::to_string(kFileVersion) + "\r\n";
  for (const UserRecordText& record : records) appendWithCrLf(text, record.text);
  return text;
}

bool writeLibraryFile(BeneLibrary& library, bool exportAll) {
  if (!library.userPath()) return false;
  const std::string path = exportAll ? platform::dataFilePath(kExportFile) : *library.userPath();
  const std::string_view what = exportAll ? "the export of the bene library" : "the bene library";
  UserFileState& state = library.userFile();
  if (!exportAll && !state.inSync() && fileExists(path)) {
    if (!state.refusalReported()) {
      platform::reportSaveFailure(what, path, "it could not be read when Zarno started, so it is left as it is");
    }
    return false;
  }
  try {
    const LibraryLock lock(*library.userPath());
    std::vector<MergedRecord> merged;
    const std::optional<std::string> text =
        exportAll ? std::optional<std::string>(libraryFileText(library, true)) : mergedUserText(library, path, merged);
    if (!text) return false;
    // A data directory that takes no new file still lets a writable library be saved in place.
    std::string reason;
    if (!platform::replaceFileContents(path, *text, platform::InPlaceFallback::Allowed, &reason)) {
      platform::reportSaveFailure(what, path, reason);
      return false;
    }
    if (!exportAll) rememberWritten(state, merged);
  } catch (const std::bad_alloc&) {
    platform::reportSaveFailure(what, path, "not enough memory");
    return false;
  }
  platform::reportSaveSuccess(path);
  return true;
}

bool saveBeneLibrary(BeneLibrary& library) {
  const bool user = writeLibraryFile(library, false);
  const bool all = writeLibraryFile(library, true);
  return user && all;
}

std::unique_ptr<BeneRecord> toBeneRecord(const render::BeneRenderer& renderer, const SongAssociations& liveSongs) {
  std::unique_ptr<BeneRecord> record;
  try {
    record = std::make_unique<BeneRecord>();
    // The whole text, however long: the files carry any length, and a cut bene would be a
    // different bene.
    if (!record->setBene(renderer.beneText("; "))) return nullptr;
    const bool named = renderer.name() != nullptr
                           ? record->setName(renderer.displayName())
                           : record->setName(std::nullopt);
    if (!named) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  record->songAssociations().copyFrom(liveSongs);
  return record;
}

}  // namespace zarno::library
