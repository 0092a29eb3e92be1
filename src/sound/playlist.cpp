/*
 * Turns the names a user gives into one flat list of song paths, in the order of the arguments.
 * buildPlaylist keeps a named file as it is, whatever its extension, and hands a folder to
 * addFolder, which lists and sorts it and calls itself for sub-folders, appending to the same two
 * vectors. Only files found inside folders have to pass isSongFileName.
 */
#include "sound/playlist.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zarno::sound {
namespace {

namespace fs = std::filesystem;

// A folder tree deeper than this is a link loop or a mistake, not a music collection.
constexpr int kMaxFolderDepth = 16;

constexpr std::array<std::string_view, 20> kSongExtensions = {
    ".mp3", ".flac", ".ogg", ".oga", ".opus", ".wav", ".m4a", ".aac", ".wma", ".ape",
    ".wv",  ".mpc",  ".aif", ".aiff", ".mka", ".mp2", ".ac3", ".alac", ".spx", ".tta"};

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // the bytes of accented letters can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Name order as a file manager shows it: letter case ignored first, then byte order.
bool nameLess(const fs::path& a, const fs::path& b) {
  const std::string la = lower(a.filename().string()), lb = lower(b.filename().string());
  return la != lb ? la < lb : a.filename().string() < b.filename().string();
}

void addFolder(const fs::path& folder, int depth, std::vector<std::string>& songs, std::vector<std::string>* problems) {
  std::error_code error;
  std::vector<fs::path> entries;
  // Entries are only collected here, so a folder that fails halfway through adds none of its
  // songs.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
  if (error) {
    if (problems) problems->push_back(folder.string() + ": " + error.message());
    return;
  }
  std::sort(entries.begin(), entries.end(), nameLess);
  for (const fs::path& entry : entries) {
    // Both tests follow symbolic links, so a link back to a parent counts as a folder and only the
    // depth limit ends the descent. An entry whose status cannot be read fails both tests and is
    // passed over.
    if (fs::is_directory(entry, error)) {
      if (depth < kMaxFolderDepth) addFolder(entry, depth + 1, songs, problems);
    } else if (fs::is_regular_file(entry, error) && isSongFileName(entry.filename().string())) {
      songs.push_back(entry.string());
    }
  }
}

}  // namespace

bool isSongFileName(const std::string& name) {
  // The last dot counts: "live.flac.mp3" is judged by ".mp3".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = lower(name.substr(dot));
  return std::find(kSongExtensions.begin(), kSongExtensions.end(), extension) != kSongExtensions.end();
}

std::vector<std::string> buildPlaylist(const std::vector<std::string>& arguments, std::vector<std::string>* problems) {
  std::vector<std::string> songs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    const fs::file_status status = fs::status(argument, error);
    if (error || !fs::exists(status)) {
      if (problems) problems->push_back(argument + ": No such file or directory");
    } else if (fs::is_directory(status)) {
      addFolder(argument, 0, songs, problems);
    } else {
      songs.push_back(argument);
    }
  }
  return songs;
}

}  // namespace zarno::sound
