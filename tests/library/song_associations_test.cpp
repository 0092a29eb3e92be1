/*
 * Tests a list of song paths that keeps insertion order and holds each song once, and
 * canonicalSongPath, which reduces the different names of a file to one path. The first test
 * covers adding, merging and deletion through the confirmation sink; the second uses a real file,
 * a symbolic link and a changed working directory to compare names.
 */
#include "library/song_associations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confirmation.h"
#include "support/temporary_directory.h"

namespace zarno::library {
namespace {

// The user interface is not there: questions get the safe answer.
TEST(SongAssociationsTest, AddFindCopyAndDeleteWithConfirmation) {
  SongAssociations songs;
  EXPECT_TRUE(songs.add("/music/One.mp3"));
  // A repeated add still returns true but leaves the count at 1.
  EXPECT_TRUE(songs.add("/music/One.mp3"));
  EXPECT_EQ(songs.count(), 1u);
  EXPECT_TRUE(songs.add("/music/one.mp3"));
  EXPECT_TRUE(songs.add("/music/two.mp3"));
  EXPECT_EQ(songs.count(), 3u);
  EXPECT_EQ(songs.find("/music/one.mp3"), 1);
  EXPECT_EQ(songs.find("/music/ONE.mp3"), -1);

  SongAssociations other;
  other.add("/music/two.mp3");
  other.add("/music/three.mp3");
  // Appends only what is missing: two.mp3 is already held, so three entries become four, with
  // three.mp3 last.
  songs.copyFrom(other);
  EXPECT_EQ(std::vector<std::string>(songs.begin(), songs.end()),
            (std::vector<std::string>{"/music/One.mp3", "/music/one.mp3", "/music/two.mp3", "/music/three.mp3"}));
  songs.copyFrom(songs);
  EXPECT_EQ(songs.count(), 4u);

  EXPECT_FALSE(songs.deleteWithConfirmation(1));  // nobody to ask: No
  EXPECT_EQ(songs.count(), 4u);

  std::vector<std::string> asked;
  bool answer = false;
  // The new sink captures asked and answer by reference, so the previous one has to be put back
  // before this test returns and they go out of scope.
  platform::ConfirmationSink previous =
      platform::setConfirmationSink([&](std::string_view text, std::string_view caption) {
        asked.push_back(std::string(caption) + ": " + std::string(text));
        return answer;
      });
  EXPECT_FALSE(songs.deleteWithConfirmation(1));
  answer = true;
  EXPECT_TRUE(songs.deleteWithConfirmation(1));
  EXPECT_FALSE(songs.deleteWithConfirmation(3));  // no such position: nobody is asked
  platform::setConfirmationSink(previous);
  EXPECT_EQ(asked, (std::vector<std::string>{"Zarno: Delete association with file: /music/one.mp3?",
                                             "Zarno: Delete association with file: /music/one.mp3?"}));
  EXPECT_EQ(std::vector<std::string>(songs.begin(), songs.end()),
            (std::vector<std::string>{"/music/One.mp3", "/music/two.mp3", "/music/three.mp3"}));
}

// One song, however it is named; entries stored as the path was typed still match.
TEST(SongAssociationsTest, TheSameFileByAnyNameIsOneSong) {
  zarno::testing::TemporaryDirectory top("songs");
  std::filesystem::create_directories(top / "music/pl");
  std::ofstream(top / "music/pl/long.wav") << "x";
  std::filesystem::create_directory_symlink(top / "music", top / "linked");
  const std::string canonical = std::filesystem::canonical(top / "music/pl/long.wav").string();
  const std::filesystem::path before = std::filesystem::current_path();
  // Relative names resolve against the working directory, which belongs to the whole process, so
  // it is put back at the end.
  std::filesystem::current_path(top.path());
  struct Case {
    std::string name;
    std::string expected;
  };
  // A file that does not exist still gets a path: its directory is resolved and the last name
  // appended. The stream address and the empty name come back unchanged.
  const Case cases[] = {
      {"music/pl/long.wav", canonical},
      {"./music/pl/long.wav", canonical},
      {"music/../music/pl/long.wav", canonical},
      {top / "linked/pl/long.wav", canonical},
      {"file://" + canonical, canonical},
      {"file://localhost" + canonical, canonical},
      {"FILE://" + canonical, canonical},
      {"music/pl/not yet.wav", std::filesystem::canonical(top / "music/pl").string() + "/not yet.wav"},
      {"http://radio.example/stream", "http://radio.example/stream"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalSongPath(c.name), c.expected) << c.name;
  // Cutting 8 characters removes long.wav; the escapes %6C and %2E stand for l and the dot, so
  // decoding them gives the same file again.
  EXPECT_EQ(canonicalSongPath("file://" + canonical.substr(0, canonical.size() - 8) + "%6Cong%2Ewav"), canonical);
  EXPECT_EQ(canonicalSongPath("file://elsewhere/a.wav"), "file://elsewhere/a.wav");

  SongAssociations songs;
  EXPECT_TRUE(songs.add("music/pl/long.wav"));  // as an older version stored it
  EXPECT_TRUE(songs.add(canonical));
  EXPECT_EQ(songs.count(), 1u);
  // The first spelling stays in the list: adding the canonical path matched it and did not replace
  // it.
  EXPECT_EQ(songs.at(0), "music/pl/long.wav");
  for (const Case& c : cases) {
    if (c.expected == canonical) {
      EXPECT_EQ(songs.find(c.name), 0) << c.name;
    }
  }
  EXPECT_EQ(songs.find("music/pl/Long.wav"), -1);
  EXPECT_EQ(songs.find(""), -1);
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace zarno::library
