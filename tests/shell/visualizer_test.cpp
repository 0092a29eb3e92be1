/*
 * Drives a visualizer through a fake host window that answers queries from a table and records the
 * messages it receives, so both sides of the exchange can be checked. Tests build their own bound
 * visualizer, then call setBene, undo, handleTimer or renderFrame directly and read the outcome
 * from the live bene, the undo history and the counters. No real timer or player is involved. The
 * settings file on disk outlives a single test, so a test that writes changed settings has to
 * write the defaults back.
 */
#include "shell/visualizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "fake_host.h"
#include "platform/message_sink.h"
#include "visual/undo_history.h"

namespace zarno::shell {
namespace {

using testing::BoundVisualizer;

std::string text(Visualizer& v) { return v.parent() != nullptr ? v.parent()->beneText() : std::string("(none)"); }

TEST(VisualizerTest, BindingAsksTheHostItsVersionAndRewritesOldNumbers) {
  struct Case {
    intptr_t answer;
    uint32_t stored;
    bool playlist;  // whether playlist questions are asked
  };
  // The rows sit on both sides of two borders. Below 0x2000 the stored number is the second and
  // the last hex digit of the answer, so 0x1A05 becomes 0xA5; from 0x2000 on it is kept as it is.
  // Playlist questions start at 0x2006, with 0x2005 as the last version that gets none.
  const Case cases[] = {
      {0, 0, false},          {0x1FFF, 0xFF, false},   {0x1A05, 0xA5, false},
      {0x2000, 0x2000, false}, {0x2005, 0x2005, false}, {0x2006, 0x2006, true},
  };
  for (const Case& c : cases) {
    BoundVisualizer b(c.answer);
    EXPECT_EQ(b.host.count(ZARNO_WM_USER, ZARNO_IPC_GETVERSION), 1);
    EXPECT_EQ(b.visualizer.hostVersion(), c.stored) << std::hex << c.answer;
    EXPECT_EQ(b.visualizer.hostSupportsPlaylist(), c.playlist) << std::hex << c.answer;
    // The host would answer 7 in every case, so a result of -1 shows that the version check
    // stopped the question before it was sent; the message count below confirms it.
    b.host.answers[ZARNO_IPC_GETLISTPOS] = 7;
    EXPECT_EQ(b.visualizer.playlistPosition(), c.playlist ? 7 : -1);
    EXPECT_EQ(b.host.count(ZARNO_WM_USER, ZARNO_IPC_GETLISTPOS), c.playlist ? 1 : 0);
  }
}

TEST(VisualizerTest, PlaylistTextsAreCopiedAndANullAnswerFailsQuietly) {
  BoundVisualizer b(0x2006);
  // The host answers with a bare address carried in an intptr_t, so the characters must outlive
  // the calls that read them.
  static const char kFile[] = "/music/song.ogg";
  static const char kTitle[] = "A Song";
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 3;
  std::string file = "kept", title = "kept";
  // No file answer has been set yet. The call has to report failure and leave the caller's string
  // as it was.
  EXPECT_FALSE(b.visualizer.currentPlaylistFile(file));
  EXPECT_EQ(file, "kept");
  b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(kFile);
  b.host.answers[ZARNO_IPC_GETPLAYLISTTITLE] = reinterpret_cast<intptr_t>(kTitle);
  EXPECT_TRUE(b.visualizer.currentPlaylistFile(file));
  EXPECT_TRUE(b.visualizer.currentPlaylistTitle(title));
  EXPECT_EQ(file, kFile);
  EXPECT_EQ(title, kTitle);
  EXPECT_EQ(b.host.sent.back().wParam, 3u);  // the question names the position
  // The file answer is still in the table, so this failure comes from the position alone.
  b.host.answers[ZARNO_IPC_GETLISTPOS] = -1;
  EXPECT_FALSE(b.visualizer.currentPlaylistFile(file));
}

// A new position is a new song; the end of the playlist (position -1) is none, and the bene and
// picture stay as they were.
TEST(VisualizerTest, TheEndOfThePlaylistIsNoSongChange) {
  BoundVisualizer b(0x2006);
  Visualizer& v = b.visualizer;
  // A song change needs other benes to pick from, otherwise the name checks below would prove
  // nothing.
  ASSERT_GT(v.restartOrder().count(), 1u);
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  v.setResetOnSongChange(true);
  ASSERT_TRUE(v.setBene("x*y", "mine", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 1;
  v.handleTimer(Visualizer::kSongCheckTimerId);
  ASSERT_NE(v.parent(), nullptr);
  EXPECT_NE(v.parent()->displayName(), "mine") << "a new song changes the bene";
  // Puts the named bene back, so that an unwanted change in the next ticks would show in its name.
  ASSERT_TRUE(v.setBene("x*y", "mine", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = -1;
  // The first tick sees the position go from 1 to -1, the second sees -1 again. Neither may
  // replace the bene.
  v.handleTimer(Visualizer::kSongCheckTimerId);
  v.handleTimer(Visualizer::kSongCheckTimerId);
  EXPECT_EQ(v.parent()->displayName(), "mine");
  // Playing again from the top is a song change.
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  v.handleTimer(Visualizer::kSongCheckTimerId);
  EXPECT_NE(v.parent()->displayName(), "mine");
}

TEST(VisualizerTest, TransportCommandsGoToTheHostWindow) {
  BoundVisualizer b;
  b.visualizer.sendHostCommand(ZARNO_COMMAND_NEXT_TRACK);
  ASSERT_EQ(b.host.count(ZARNO_WM_COMMAND), 1);
  EXPECT_EQ(b.host.sent.back().wParam, 40048u);
  EXPECT_EQ(b.host.sent.back().lParam, 0);
}

TEST(VisualizerTest, UndoKeepsTheThirtyTwoMostRecentBenesAndSkipsRepeats) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  std::vector<std::string> shown;
  // Two more than the 32 entries the history holds, so the oldest have to drop out.
  for (int i = 1; i <= 34; ++i) {
    ASSERT_TRUE(v.setBene("x+" + std::to_string(i), "b" + std::to_string(i), false));
    // Read back from the bene instead of reusing the argument, so the comparisons do not depend on
    // how the text is stored.
    shown.push_back(text(v));
  }
  EXPECT_EQ(v.undoHistory().size(), visual::UndoHistory::kCapacity);
  // Setting the text of the most recent entry again pushes nothing.
  const std::string current = text(v);
  ASSERT_TRUE(v.setBene("x+33", "again", false));
  EXPECT_EQ(v.undoHistory().size(), visual::UndoHistory::kCapacity);
  // The top entry is the text that was live just before the last call, which makes it the first
  // one undo returns to.
  EXPECT_EQ(v.undoHistory().top()->beneTextOrEmpty(), current);
  // Undo walks back from shown[33], set as x+34, to shown[2], set as x+3. The first two are out of
  // reach, and the history is then empty.
  for (int i = 0; i < 32; ++i) {
    v.undo();
    EXPECT_EQ(text(v), shown[static_cast<size_t>(33 - i)]) << "undo " << i + 1;
  }
  EXPECT_TRUE(v.undoHistory().empty());
  const std::string last = text(v);
  v.undo();  // nothing left
  EXPECT_EQ(text(v), last);
}

TEST(VisualizerTest, ABeneThatDoesNotCompileKeepsTheLiveBeneItsTitleAndItsUndoHistory) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  std::vector<std::string> messages;
  // The sink writes into a local vector by reference, so the previous one must be put back before
  // that vector is gone.
  platform::MessageSink previous =
      platform::setMessageSink([&](std::string_view m) { messages.emplace_back(m); });
  ASSERT_TRUE(v.setBene("x*y", "good", false));
  const std::string good = text(v);
  const size_t history = v.undoHistory().size();
  EXPECT_FALSE(v.setBene("x*(", "bad", true));
  ASSERT_NE(v.parent(), nullptr);
  EXPECT_EQ(text(v), good);
  EXPECT_EQ(v.parent()->displayName(), "good");
  EXPECT_EQ(v.undoHistory().size(), history);
  ASSERT_EQ(messages.size(), 1u);
  // The third argument decides whether a failure is reported: the same bad text adds no message
  // when it is false.
  EXPECT_FALSE(v.setBene("x*(", "bad", false));
  EXPECT_EQ(messages.size(), 1u);
  const int64_t painted = v.paintedFrames();
  v.renderFrame();  // the live bene goes on
  EXPECT_EQ(v.paintedFrames(), painted + 1);
  // A bene the compiler finds no error in, refused for mixing colour models, still says why.
  EXPECT_FALSE(v.setBene("r=x; h=x; x", "mixed", true));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].find("use one colour model"), std::string::npos) << messages[1];
  EXPECT_EQ(text(v), good);
  platform::setMessageSink(previous);
}

TEST(VisualizerTest, MutationChangesTheBeneAndCanBeUndone) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("p=pal(3); x*y+t", "m", false));
  const std::string before = text(v);
  // A single mutation may leave the text as it was, so up to ten are tried before the check.
  for (int i = 0; i < 10 && text(v) == before; ++i) v.mutate();
  EXPECT_NE(text(v), before);
  while (!v.undoHistory().empty()) v.undo();
  // Holds only if the first setBene pushed nothing, which makes its text the oldest entry.
  EXPECT_EQ(text(v), before);
}

TEST(VisualizerTest, ScaleStepsMoveTheZoomAtDivisorOneAndTheDivisorOtherwise) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("x", "s", false));
  struct Step {
    bool up;
    int32_t zoom, divisor, width;  // after the step; width of the bene's image
  };
  // Stepping down at zoom 1 raises the divisor; stepping up lowers it to 1 first and only then
  // raises the zoom. The image width follows the divisor alone: 256 / 3 is 85.33 and gives 86,
  // while zoom 3 still has 256.
  const Step steps[] = {
      {false, 1, 2, 128}, {false, 1, 3, 86}, {true, 1, 2, 128}, {true, 1, 1, 256},
      {true, 2, 1, 256},  {true, 3, 1, 256}, {false, 2, 1, 256}, {false, 1, 1, 256},
  };
  for (const Step& s : steps) {
    v.changeScale(s.up);
    EXPECT_EQ(v.zoom(), s.zoom);
    EXPECT_EQ(v.divisor(), s.divisor);
    ASSERT_NE(v.parent(), nullptr);
    EXPECT_EQ(v.parent()->currentSurface().width(), s.width);
  }
}

TEST(VisualizerTest, AFrameWhoseLockIsHeldElsewhereIsSkippedAfterAHundredMilliseconds) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("x+t", "f", false));
  v.renderFrame();
  const int32_t t = v.parent()->frameCount();
  std::atomic<bool> held{false}, release{false};
  // The lock is taken on a second thread because renderFrame runs on this one and must find it
  // owned elsewhere. The held flag keeps the timing from starting before that is so.
  std::thread holder([&] {
    std::lock_guard guard(v.lock());
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  v.renderFrame();
  const auto waited = std::chrono::steady_clock::now() - start;
  release = true;
  holder.join();
  // Only the lower bound is checked, since a busy machine can stretch the wait.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_EQ(v.skippedFrames(), 1);
  EXPECT_EQ(v.parent()->frameCount(), t);
  v.renderFrame();
  EXPECT_EQ(v.parent()->frameCount(), t + 1);
}

TEST(VisualizerTest, ANewBeneCrossFadesFromTheOldOne) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("x", "one", false));
  // The first bene has nothing to fade from, which shows as no previous bene and a transition
  // frame of -1.
  EXPECT_EQ(v.previous(), nullptr);
  EXPECT_EQ(v.transitionFrame(), -1);
  const std::string one = text(v);
  ASSERT_TRUE(v.setBene("y", "two", false));
  ASSERT_NE(v.previous(), nullptr);
  EXPECT_EQ(v.previous()->beneText(), one);
  EXPECT_EQ(v.transitionFrame(), 0);
}

TEST(VisualizerTest, TheTitleNamesTheBeneAndTheSoundNeedsFollowIt) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("fft(x)", "spectral", false));
  EXPECT_TRUE(v.need0());
  EXPECT_FALSE(v.need1());
  ASSERT_TRUE(v.setBene("vol(x)", "loud", false));
  // The needs are replaced with the bene, not added up.
  EXPECT_FALSE(v.need0());
  EXPECT_TRUE(v.need1());
}

TEST(VisualizerTest, ShutdownRunsTwiceAndWritesTheSettingsBothTimes) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.setBene("x", "one", false));
  v.settings().mutationRate = 3;
  v.shutdown();
  EXPECT_EQ(v.parent(), nullptr);
  v.settings().autoMutateSeconds = 25;
  v.shutdown();
  // Reads the file back from disk. The fallback of 0 differs from both values written, so a
  // missing key fails the checks.
  platform::IniStore store(v.settingsFilePath());
  EXPECT_EQ(store.getInt("Zarno", "MutateRate", 0), 3);
  EXPECT_EQ(store.getInt("Zarno", "AutoMutateSec", 0), 25);
  // The file is shared by the tests of this program: back to the defaults.
  v.settings().mutationRate = 2;
  v.settings().autoMutateSeconds = 0;
  v.shutdown();
}

}  // namespace
}  // namespace zarno::shell
