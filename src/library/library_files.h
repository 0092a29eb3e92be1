#pragma once
// The library files in the data directory: the user library "zarno.zar", the export of every
// visible bene "zarno.all" and the built-in collection, copied to "zarno.tmp" while it is read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/bene_library.h"
#include "library/bene_record.h"
#include "library/song_associations.h"

namespace zarno::render {
class BeneRenderer;
}

namespace zarno::library {

// Lines up to this length are read whole. The system writes every value whole, so its own
// files never come near it; only a longer line (a damaged file) is split here, its remainder
// read as a line of its own.
inline constexpr size_t kMaxLineLength = 1u << 20;

// The built-in collection: a library file embedded in the program as resource "TEXT" 118.
inline constexpr std::string_view kBuiltinCollectionType = "TEXT";
inline constexpr int kBuiltinCollectionId = 118;
std::span<const uint8_t> builtinCollectionText();

// Every record of a library file's text, in order, as readLibraryFile reads them (duplicates
// of a name included: no library decides between them here).
std::vector<std::unique_ptr<BeneRecord>> parseLibraryText(std::span<const uint8_t> text);
// parseLibraryText of the built-in collection.
std::vector<std::unique_ptr<BeneRecord>> builtinCollection();

// Offers every record of the file to the library (the first record of a name wins), flagged
// `builtIn`. False when the file cannot be opened or is not a regular file (a directory, a
// pipe); the library is then unchanged. A file's lines end at LF, CR LF or a lone CR; a UTF-8
// byte-order mark is dropped, and a file with a UTF-16 one is read converted to UTF-8.
bool readLibraryFile(BeneLibrary& library, const std::string& path, bool builtIn);

// Remembers `userPath`, reads the user library and then the built-in collection, so that a
// user record shadows the built-in one of its name. Always true. A user library that cannot be
// read, or holds text that is no part of a record the library took (unknown lines, a record
// without its end, a second record of a name), is said through platform::showMessage; the
// latter is first copied to "<path>.bak" (or the next free ".bak.N"), and without a copy it is
// never written.
bool loadBeneLibrary(BeneLibrary& library, const std::string& userPath);

// The text of a library file, CR LF line ends: "version=34", then every record of the user
// library (not built-in) or, with `exportAll`, every visible record; records of the user file
// that another process saved and this library carries without having them (UserFileState) too.
std::string libraryFileText(const BeneLibrary& library, bool exportAll);

// Replaces the user library (or, with `exportAll`, "zarno.all"). Under an flock on
// "<user library>.lock", so that two Zarno on one data directory take turns, the user library
// is read again and merged with the library (mergeUserLibrary): what another process saved
// since this one last read or wrote the file survives. The new text goes to a temporary file
// beside it, is flushed to the disk and renamed over the old file, so at any moment the file is
// either the complete old or the complete new one. A directory that takes no new file gets the
// text written into the file in place. False, with the file left as it was, when the library
// was never loaded, the file may not be written, or the user library holds records that were
// never read (it could not be opened at load). Such a failure reaches the user through
// platform::showMessage, naming the file and the reason, once until a save of that file
// succeeds again (platform::reportSaveFailure), and not at all when the start said it already.
bool writeLibraryFile(BeneLibrary& library, bool exportAll);

// The user library, then the export. True when both were written.
bool saveBeneLibrary(BeneLibrary& library);

// A new record from the live bene: its text with the separator "; ", its display name (or
// "Unnamed") and a copy of the live bene's associations.
std::unique_ptr<BeneRecord> toBeneRecord(const render::BeneRenderer& renderer, const SongAssociations& liveSongs);

}  // namespace zarno::library
