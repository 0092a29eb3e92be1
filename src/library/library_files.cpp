#include "library/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>

#include "library/record_text.h"
#include "platform/data_directory.h"
#include "platform/embedded_resources.h"
#include "render/bene_renderer.h"

namespace zarno::library {
namespace {

constexpr std::string_view kExportFile = "zarno.all";
constexpr std::string_view kBuiltinCopyFile = "zarno.tmp";
constexpr std::string_view kBuiltinType = "TEXT";
constexpr int kBuiltinId = 118;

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

// Feeds the source line by line to a parser and offers each finished record to the library.
// False when the source failed before its end.
template <class Source>
bool readRecords(BeneLibrary& library, Source& source, bool builtIn) {
  RecordParser parser;
  std::string line;
  try {
    for (;;) {
      line.clear();
      int c = EOF;
      while (line.size() < kMaxLineLength) {
        c = source.next();
        if (c == EOF) break;
        line += static_cast<char>(c);
        if (c == '\n') break;
      }
      if (line.empty()) break;
      parser.parseRecordLine(line);
      if (std::unique_ptr<BeneRecord> record = parser.takeFinishedRecord()) {
        record->setBuiltIn(builtIn);
        library.addRecord(record, false);  // a refused duplicate is freed here
      }
      if (c == EOF) break;
    }
  } catch (const std::bad_alloc&) {
    // The records read so far stay; the rest of the file counts as unread.
    return false;
  }
  return !source.failed();
}

// Reads only: a library we may read but not write is still shown (and then never written).
// `complete` tells whether the file was read to its end.
bool readFile(BeneLibrary& library, const std::string& path, bool builtIn, bool& complete) {
  complete = false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  FileSource source(file);
  complete = readRecords(library, source, builtIn);
  std::fclose(file);
  return true;
}

bool fileExists(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0;
}

// A library file kept behind a symbolic link is replaced where it really lies.
std::string resolvedTarget(const std::string& path) {
  struct stat status{};
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target = real;
  std::free(real);
  return target;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::atomic<unsigned> temporaryCounter{0};

// Writes `text` to a new file beside `path`, flushes it to the disk and renames it over `path`.
bool replaceFile(const std::string& requestedPath, std::string_view text) {
  const std::string path = resolvedTarget(requestedPath);
  struct stat old{};
  const bool hadOld = stat(path.c_str(), &old) == 0;
  // A file we may not write stays as it is, as it would if it were written in place.
  if (hadOld && access(path.c_str(), W_OK) != 0) return false;

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".~" + std::to_string(getpid()) + "." + std::to_string(temporaryCounter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (hadOld) fchmod(fd, old.st_mode & 07777);
  bool ok = writeAll(fd, text);
  // A file system that cannot sync at all still gets the file; any other failure keeps the old one.
  ok = ok && (fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP);
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Makes the rename itself durable; the new file is in place whatever this answers.
  const int directory = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    ::close(directory);
  }
  return true;
}

void appendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

}  // namespace

bool readLibraryFile(BeneLibrary& library, const std::string& path, bool builtIn) {
  bool complete = false;
  return readFile(library, path, builtIn, complete);
}

bool loadBeneLibrary(BeneLibrary& library, const std::string& userPath) {
  library.setUserPath(userPath);
  bool complete = false;
  // Only a library read to its end may be written back over the file.
  if (readFile(library, userPath, false, complete) && complete) library.setUserFileInSync(true);

  const std::string copy = platform::dataFilePath(kBuiltinCopyFile);
  bool builtinRead = false;
  if (platform::writeResourceToFile(kBuiltinType, kBuiltinId, copy)) {
    builtinRead = readFile(library, copy, true, complete) && complete;
  }
  ::unlink(copy.c_str());
  if (!builtinRead) {
    // The data directory may be read-only or full: the collection is in memory all the same.
    MemorySource source(platform::findResource(kBuiltinType, kBuiltinId));
    readRecords(library, source, true);
  }
  return true;
}

std::string libraryFileText(const BeneLibrary& library, bool exportAll) {
  std::string text = "version=" + std::to_string(kFileVersion) + "\r\n";
  for (size_t i = 0; i < library.count(); ++i) {
    const BeneRecord& record = *library.record(i);
    if (exportAll ? record.deleted() != 0 : record.builtIn()) continue;
    appendWithCrLf(text, recordText(record));
  }
  return text;
}

bool writeLibraryFile(BeneLibrary& library, bool exportAll) {
  if (!library.userPath()) return false;
  const std::string path = exportAll ? platform::dataFilePath(kExportFile) : *library.userPath();
  if (!exportAll && !library.userFileInSync() && fileExists(path)) return false;
  try {
    if (!replaceFile(path, libraryFileText(library, exportAll))) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!exportAll) library.setUserFileInSync(true);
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
