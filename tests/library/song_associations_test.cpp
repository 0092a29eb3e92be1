/*
 * Checks a list of song paths through adding, searching, merging and deleting after a yes/no
 * question. One list passes through all the steps, so the positions and counts expected later
 * depend on the calls before them.
 */
#include "library/song_associations.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/confirmation.h"

namespace zarno::library {
namespace {

// The user interface is not there: questions get the safe answer.
TEST(SongAssociationsTest, AddFindCopyAndDeleteWithConfirmation) {
  SongAssociations songs;
  EXPECT_TRUE(songs.add("/music/One.mp3"));
  // Adding a path twice succeeds without storing it again. Comparison is case-sensitive, so
  // one.mp3 below becomes a second entry.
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
  // The merge skips two.mp3, which is already present, and appends three.mp3, leaving earlier
  // positions unchanged.
  songs.copyFrom(other);
  EXPECT_EQ(std::vector<std::string>(songs.begin(), songs.end()),
            (std::vector<std::string>{"/music/One.mp3", "/music/one.mp3", "/music/two.mp3", "/music/three.mp3"}));
  songs.copyFrom(songs);
  EXPECT_EQ(songs.count(), 4u);

  EXPECT_FALSE(songs.deleteWithConfirmation(1));  // nobody to ask: No
  EXPECT_EQ(songs.count(), 4u);

  std::vector<std::string> asked;
  bool answer = false;
  // The sink refers to the local variables asked and answer, so the previous sink must be back
  // before they go away.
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

}  // namespace
}  // namespace zarno::library
