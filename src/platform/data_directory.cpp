/*
 * Works out the data directory from the environment afresh on every call, creates it if need be
 * and builds file paths under it. dataFilePath goes through dataDirectory, so asking for a path
 * also creates the directory.
 */
#include "platform/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zarno::platform {
namespace {

// An unset variable and one set to nothing both come back empty, so callers need only one test.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// HOME wins over the user's password entry; with neither, the current directory serves.
std::string homeDirectory() {
  std::string_view home = environment("HOME");
  if (!home.empty()) return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return ".";
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Adds a slash only where the directory lacks one: "/" and "zarno" give "/zarno", not "//zarno".
std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string dataDirectory() {
  std::string directory;
  if (std::string_view own = environment("ZARNO_HOME"); !own.empty()) {
    directory = withoutTrailingSlash(std::string(own));
  } else if (std::string_view xdg = environment("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    directory = joined(std::string(xdg), "zarno");
  } else {
    directory = joined(homeDirectory(), ".local/share/zarno");
  }
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return directory;
}

std::string dataFilePath(std::string_view name) {
  return joined(dataDirectory(), name);
}

}  // namespace zarno::platform
