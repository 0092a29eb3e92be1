/*
 * SetUp saves the variable and creates the directory, the helpers build paths and exchange whole
 * files as binary text, and TearDown undoes both steps even if a test has changed the directory's
 * mode.
 */
#pragma once
// A fresh data directory for each test: ZARNO_HOME points into a new temporary directory,
// removed (and the old value restored) afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zarno::library {

class LibraryHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("ZARNO_HOME")) saved_ = old;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zarno-library.XXXXXX";
    // mkdtemp fills in the six X characters in place, so the real path is known only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("ZARNO_HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    if (saved_) {
      setenv("ZARNO_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("ZARNO_HOME");
    }
    std::error_code ignored;
    // A test may have closed the directory, and its contents could then not be removed.
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(home_, ignored);
  }

  std::string path(const char* name) const { return home_ + "/" + name; }

  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  static std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string home_;
  std::optional<std::string> saved_;
};

}  // namespace zarno::library
