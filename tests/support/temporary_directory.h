#pragma once
// Temporary directories for tests, and a fresh data directory for each test. ctest gives every
// test executable a ZARNO_HOME of its own; new directories go inside it (or into the system's
// temporary directory without one), so parallel tests never meet.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace zarno::testing {

// A new, empty directory, removed with everything in it when the object goes. Directories a
// test made unwritable are made writable first, so that they go too.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix = "zarno") {
    const char* home = std::getenv("ZARNO_HOME");
    const std::filesystem::path base =
        home != nullptr && *home != '\0' ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    std::string pattern = (base / (std::string(prefix) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets an environment variable for a scope and puts back what it was (or removes it).
class EnvironmentVariable {
 public:
  explicit EnvironmentVariable(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
  }
  EnvironmentVariable(const char* name, const std::string& value) : EnvironmentVariable(name) { set(value); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  ~EnvironmentVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }
  // What the variable held before the scope.
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::optional<std::string> readTextFile(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);

// A fresh data directory for each test: ZARNO_HOME points at a new temporary directory, removed
// (and the old value restored) afterwards.
class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty()) << "no temporary directory";
    home_ = directory_.path();
    zarnoHome_.set(home_);
  }

  std::string path(std::string_view name) const { return directory_ / name; }
  static void writeFile(const std::string& path, const std::string& text) { writeTextFile(path, text); }
  static std::optional<std::string> readFile(const std::string& path) { return readTextFile(path); }

  TemporaryDirectory directory_{"data"};
  EnvironmentVariable zarnoHome_{"ZARNO_HOME"};
  std::string home_;
};

inline std::optional<std::string> readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace zarno::testing
