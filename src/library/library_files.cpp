#include "library/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>

#include "library/record_text.h"
#include "platform/atomic_file.h"
#include "platform/data_directory.h"
#include "platform/embedded_resources.h"
#include "render/bene_renderer.h"

namespace zarno::library {
namespace {

constexpr std::string_view kExportFile = "zarno.all";
constexpr std::string_view kBuiltinCopyFile = "zarno.tmp";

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

// Feeds the source line by line to a parser and hands each finished record to `take`. False
// when the source failed before its end.
template <class Source, class Take>
bool readRecords(Source& source, Take take) {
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
      if (std::unique_ptr<BeneRecord> record = parser.takeFinishedRecord()) take(std::move(record));
      if (c == EOF) break;
    }
  } catch (const std::bad_alloc&) {
    // The records read so far stay; the rest of the file counts as unread.
    return false;
  }
  return !source.failed();
}

auto offerTo(BeneLibrary& library, bool builtIn) {
  return [&library, builtIn](std::unique_ptr<BeneRecord> record) {
    record->setBuiltIn(builtIn);
    library.addRecord(record, false);  // a refused duplicate is freed here
  };
}

// Reads only: a library we may read but not write is still shown (and then never written).
// `complete` tells whether the file was read to its end.
bool readFile(BeneLibrary& library, const std::string& path, bool builtIn, bool& complete) {
  complete = false;
  // Only regular files: a directory "opens" and reads as nothing, and a pipe could wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  FileSource source(file);
  complete = readRecords(source, offerTo(library, builtIn));
  std::fclose(file);
  return true;
}

bool fileExists(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0;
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
  if (platform::writeResourceToFile(kBuiltinCollectionType, kBuiltinCollectionId, copy)) {
    builtinRead = readFile(library, copy, true, complete) && complete;
  }
  ::unlink(copy.c_str());
  if (!builtinRead) {
    // The data directory may be read-only or full: the collection is in memory all the same.
    MemorySource source(builtinCollectionText());
    readRecords(source, offerTo(library, true));
  }
  return true;
}

std::span<const uint8_t> builtinCollectionText() {
  return platform::findResource(kBuiltinCollectionType, kBuiltinCollectionId);
}

std::vector<std::unique_ptr<BeneRecord>> parseLibraryText(std::span<const uint8_t> text) {
  std::vector<std::unique_ptr<BeneRecord>> records;
  MemorySource source(text);
  readRecords(source, [&records](std::unique_ptr<BeneRecord> record) { records.push_back(std::move(record)); });
  return records;
}

std::vector<std::unique_ptr<BeneRecord>> builtinCollection() { return parseLibraryText(builtinCollectionText()); }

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
  const std::string_view what = exportAll ? "the export of the bene library" : "the bene library";
  if (!exportAll && !library.userFileInSync() && fileExists(path)) {
    platform::reportSaveFailure(what, path, "it could not be read when Zarno started, so it is left as it is");
    return false;
  }
  std::string reason;
  try {
    // A data directory that takes no new file still lets a writable library be saved in place.
    if (!platform::replaceFileContents(path, libraryFileText(library, exportAll), platform::InPlaceFallback::Allowed,
                                       &reason)) {
      platform::reportSaveFailure(what, path, reason);
      return false;
    }
  } catch (const std::bad_alloc&) {
    platform::reportSaveFailure(what, path, "not enough memory");
    return false;
  }
  platform::reportSaveSuccess(path);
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
