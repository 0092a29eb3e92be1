/*
 * Keeps a list of song file names as they were given, and compares them by exact text first and by
 * resolved path second. Lookup and removal both go through find, so a song can be found under
 * another spelling, such as a file URL or a path with "..". canonicalSongPath supplies the common
 * form for comparing; it is never stored in the list.
 */
#include "library/song_associations.h"

#include <cctype>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "platform/confirmation.h"

namespace zarno::library {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b.wav" and "file://localhost/a%20b.wav" give "/a b.wav"; nothing for a URL of
// another host or scheme.
std::optional<std::string> fileUrlPath(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  // The scheme matches in any case. The cast is needed because std::tolower is undefined for
  // negative char values.
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = url.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  url.remove_prefix(slash);
  std::string path;
  path.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    // "%20" gives 2 * 16 + 0 = 32, a blank. A "%" without two hex digits after it, as in "%4" at
    // the end or "%zz", is kept literally.
    const int high = url[i] == '%' && i + 2 < url.size() ? hexDigit(url[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(url[i + 2]) : -1;
    if (low >= 0) {
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}

}  // namespace

std::string canonicalSongPath(std::string_view file) {
  std::string path;
  if (std::optional<std::string> local = fileUrlPath(file)) {
    path = std::move(*local);
  } else if (file.empty() || file.find("://") != std::string_view::npos) {
    // Other URLs are returned unchanged, since std::filesystem::absolute would turn them into
    // paths below the current directory.
    return std::string(file);
  } else {
    path = std::string(file);
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  // weakly_canonical resolves symbolic links in the part that exists and tidies the rest by text,
  // so a song file that is missing still gets a comparable path.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

bool SongAssociations::add(std::string_view fileName) {
  // A name already present counts as success; false means only that memory ran out.
  if (contains(fileName)) return true;
  try {
    entries_.emplace_back(fileName);
  } catch (const std::bad_alloc&) {
    // emplace_back leaves the list as it was when it throws.
    return false;
  }
  return true;
}

int32_t SongAssociations::find(std::string_view fileName) const {
  // Exact text goes first: it needs no file system access and wins over an earlier entry that
  // merely resolves to the same file. "/m/./a.wav" finds "/m/a.wav" only in the second pass.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i] == fileName) return static_cast<int32_t>(i);
  }
  if (entries_.empty()) return -1;
  try {
    const std::string wanted = canonicalSongPath(fileName);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (canonicalSongPath(entries_[i]) == wanted) return static_cast<int32_t>(i);
    }
  } catch (const std::bad_alloc&) {
    // Only exact names match then.
  }
  return -1;
}

std::string deleteAssociationQuestion(std::string_view entry) {
  return "Delete association with file: " + std::string(entry) + "?";
}

bool SongAssociations::deleteWithConfirmation(size_t position) {
  if (position >= entries_.size()) return false;
  std::string entry;
  std::string question;
  try {
    // A copy, because `position` may point to another entry, or past the end, once the question is
    // answered.
    entry = entries_[position];
    question = deleteAssociationQuestion(entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!platform::askYesNo(question, "Zarno")) return false;
  // The question may run an event loop; remove the entry that was asked about, wherever it is now.
  return remove(entry);
}

bool SongAssociations::remove(std::string_view fileName) {
  // Removes one entry at most, the one find prefers; the others keep their order.
  const int32_t at = find(fileName);
  if (at < 0) return false;
  entries_.erase(entries_.begin() + at);
  return true;
}

void SongAssociations::copyFrom(const SongAssociations& other) {
  if (&other == this) return;
  // Merges rather than replaces: entries already here stay in front, and add passes over names the
  // list contains.
  for (const std::string& entry : other.entries_) add(entry);
}

}  // namespace zarno::library
