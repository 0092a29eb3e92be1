/*
 * Checks which directory dataDirectory() picks from three environment variables, that the call
 * creates it, and what dataFilePath() returns when it cannot be created. The first test walks a
 * table of settings, the second blocks creation. Both build their paths under the fixture's fresh
 * root, so the machine's own settings do not decide the result.
 */
#include "platform/data_directory.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarno::platform {
namespace {

// Runs each case with ZARNO_HOME, XDG_DATA_HOME and HOME pointing into a fresh directory, and
// puts the three back afterwards.
class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root the tests would build paths such as "/own/deep" at the top of the real
    // file system.
    ASSERT_FALSE(directory_.path().empty());
    root_ = directory_.path();
  }

  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  // Members are destroyed in reverse order, so the directory outlives the three variables declared
  // after it.
  testing::TemporaryDirectory directory_{"data_directory"};
  testing::EnvironmentVariable zarnoHome_{"ZARNO_HOME"};
  testing::EnvironmentVariable xdgDataHome_{"XDG_DATA_HOME"};
  testing::EnvironmentVariable home_{"HOME"};
  std::string root_;
};

TEST_F(DataDirectoryTest, TheFirstSettingThatIsThereWinsAndTheDirectoryIsMade) {
  struct Case {
    const char* name;
    const char* zarnoHome;  // below the root; null: unset
    const char* xdgDataHome;
    const char* expected;
  } cases[] = {
      {"own directory", "own/deep/", "xdg", "own/deep"},
      {"XDG data home", nullptr, "xdg", "xdg/zarno"},
      {"empty own directory", "", "xdg", "xdg/zarno"},
      {"home", nullptr, nullptr, "home/.local/share/zarno"},
      {"relative XDG data home", nullptr, "relative", "home/.local/share/zarno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null becomes "unset" and "" stays set but empty, two states the table keeps apart.
    // "relative" is passed on without the root; "own/deep/" becomes root_ + "/own/deep/", and the
    // expected result has no trailing slash.
    auto below = [&](const char* path) -> std::optional<std::string> {
      if (path == nullptr) return std::nullopt;
      if (*path == '\0') return std::string();
      if (std::string_view(path) == "relative") return std::string(path);
      return root_ + "/" + path;
    };
    set("ZARNO_HOME", below(c.zarnoHome));
    set("XDG_DATA_HOME", below(c.xdgDataHome));
    set("HOME", root_ + "/home");
    const std::string expected = root_ + "/" + c.expected;
    EXPECT_EQ(dataDirectory(), expected);
    // The rows share one root, so the third and fifth find their directory already made by an
    // earlier row.
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(dataFilePath("zarno.asm"), expected + "/zarno.asm");
  }
}

TEST_F(DataDirectoryTest, ADirectoryThatCannotBeMadeStillHasItsPath) {
  // A regular file as parent makes creation fail even for root, which a permission bit would not.
  const std::string file = root_ + "/file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  set("ZARNO_HOME", file + "/zarno");
  EXPECT_EQ(dataFilePath("plugin.ini"), file + "/zarno/plugin.ini");
  EXPECT_FALSE(std::filesystem::exists(file + "/zarno"));
}

}  // namespace
}  // namespace zarno::platform
