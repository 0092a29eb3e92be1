// The visualiser's core driven as the plug-in drives it, bound to a fake host, without Qt.
#include "visual/visual_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_host_window.h"
#include "net/link_test_peer.h"
#include "platform/ini_store.h"
#include "platform/message_sink.h"
#include "visual/undo_history.h"
#include "visual/winamp_host_link.h"

namespace zarno::visual {
namespace {

using testing::BoundCore;
using testing::liveName;
using testing::liveText;

// Messages of the layers below, collected for the length of a test.
class CollectedMessages {
 public:
  CollectedMessages() : previous_(platform::setMessageSink([this](std::string_view m) { texts.emplace_back(m); })) {}
  ~CollectedMessages() { platform::setMessageSink(previous_); }
  std::vector<std::string> texts;

 private:
  platform::MessageSink previous_;
};

TEST(VisualCoreTest, BindingAsksTheHostItsVersionAndRewritesOldNumbers) {
  struct Case {
    intptr_t answer;
    uint32_t stored;
    bool playlist;  // whether playlist questions are asked
  };
  const Case cases[] = {
      {0, 0, false},          {0x1FFF, 0xFF, false},   {0x1A05, 0xA5, false},
      {0x2000, 0x2000, false}, {0x2005, 0x2005, false}, {0x2006, 0x2006, true},
  };
  for (const Case& c : cases) {
    BoundCore b(c.answer);
    EXPECT_EQ(b.host.count(ZARNO_WM_USER, ZARNO_IPC_GETVERSION), 1);
    EXPECT_EQ(b.core.hostVersion(), c.stored) << std::hex << c.answer;
    EXPECT_EQ(b.core.hostSupportsPlaylist(), c.playlist) << std::hex << c.answer;
    b.host.answers[ZARNO_IPC_GETLISTPOS] = 7;
    EXPECT_EQ(b.core.playlistPosition(), c.playlist ? 7 : -1);
    EXPECT_EQ(b.host.count(ZARNO_WM_USER, ZARNO_IPC_GETLISTPOS), c.playlist ? 1 : 0);
  }
}

TEST(VisualCoreTest, PlaylistTextsAreCopiedAndANullAnswerFailsQuietly) {
  BoundCore b(0x2006);
  static const char kFile[] = "/music/song.ogg";
  static const char kTitle[] = "A Song";
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 3;
  EXPECT_FALSE(b.core.currentPlaylistFile());
  b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(kFile);
  b.host.answers[ZARNO_IPC_GETPLAYLISTTITLE] = reinterpret_cast<intptr_t>(kTitle);
  EXPECT_EQ(b.core.currentPlaylistFile(), kFile);
  EXPECT_EQ(b.core.currentPlaylistTitle(), kTitle);
  EXPECT_EQ(b.host.sent.back().wParam, 3u);  // the question names the position
  b.host.answers[ZARNO_IPC_GETLISTPOS] = -1;
  EXPECT_FALSE(b.core.currentPlaylistFile());
}

// A new position is a new song; the end of the playlist (position -1) is none, and the bene and
// picture stay as they were.
TEST(VisualCoreTest, TheEndOfThePlaylistIsNoSongChange) {
  BoundCore b(0x2006);
  VisualCore& core = b.core;
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  core.setResetOnSongChange(true);
  ASSERT_TRUE(core.setBene("x*y", "mine", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 1;
  core.timerFired(kSongCheckTimerId, true);
  EXPECT_NE(liveName(core), "mine") << "a new song changes the bene";
  ASSERT_TRUE(core.setBene("x*y", "mine", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = -1;
  core.timerFired(kSongCheckTimerId, true);
  core.timerFired(kSongCheckTimerId, true);
  EXPECT_EQ(liveName(core), "mine");
  // Playing again from the top is a song change.
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  core.timerFired(kSongCheckTimerId, true);
  EXPECT_NE(liveName(core), "mine");
}

// While changes wait (a dialog is open) the new song's position is recorded all the same: the
// song is not acted on later.
TEST(VisualCoreTest, ASongChangeWhileChangesWaitIsRecordedAndNotActedOnLater) {
  BoundCore b(0x2006);
  VisualCore& core = b.core;
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  core.setResetOnSongChange(true);
  ASSERT_TRUE(core.setBene("x*y", "mine", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 1;
  core.timerFired(kSongCheckTimerId, false);
  core.timerFired(kSongCheckTimerId, true);
  EXPECT_EQ(liveName(core), "mine");
}

TEST(VisualCoreTest, TransportCommandsGoToTheHostWindow) {
  BoundCore b;
  b.core.sendHostCommand(ZARNO_COMMAND_NEXT_TRACK);
  ASSERT_EQ(b.host.count(ZARNO_WM_COMMAND), 1);
  EXPECT_EQ(b.host.sent.back().wParam, 40048u);
  EXPECT_EQ(b.host.sent.back().lParam, 0);
}

TEST(VisualCoreTest, UndoKeepsTheThirtyTwoMostRecentBenesAndSkipsRepeats) {
  BoundCore b;
  VisualCore& core = b.core;
  std::vector<std::string> shown;
  for (int i = 1; i <= 34; ++i) {
    ASSERT_TRUE(core.setBene("x+" + std::to_string(i), "b" + std::to_string(i), false));
    shown.push_back(liveText(core));
  }
  EXPECT_EQ(core.undoCount(), UndoHistory::kCapacity);
  // Setting the text of the most recent entry again pushes nothing.
  ASSERT_TRUE(core.setBene("x+33", "again", false));
  EXPECT_EQ(core.undoCount(), UndoHistory::kCapacity);
  for (int i = 0; i < 32; ++i) {
    core.undo();
    EXPECT_EQ(liveText(core), shown[static_cast<size_t>(33 - i)]) << "undo " << i + 1;
  }
  EXPECT_EQ(core.undoCount(), 0u);
  const std::string last = liveText(core);
  core.undo();  // nothing left
  EXPECT_EQ(liveText(core), last);
}

TEST(VisualCoreTest, ABeneThatDoesNotCompileKeepsTheLiveBeneItsTitleAndItsUndoHistory) {
  BoundCore b;
  VisualCore& core = b.core;
  CollectedMessages messages;
  ASSERT_TRUE(core.setBene("x*y", "good", false));
  const std::string good = liveText(core);
  const size_t history = core.undoCount();
  EXPECT_FALSE(core.setBene("x*(", "bad", true));
  EXPECT_EQ(liveText(core), good);
  EXPECT_EQ(liveName(core), "good");
  EXPECT_EQ(core.undoCount(), history);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_FALSE(core.setBene("x*(", "bad", false));
  EXPECT_EQ(messages.texts.size(), 1u);
  const int64_t painted = core.paintedFrames();
  EXPECT_TRUE(core.frame({0, 0}, {}));  // the live bene goes on
  EXPECT_EQ(core.paintedFrames(), painted + 1);
  // A bene the compiler finds no error in, refused for mixing colour models, still says why.
  EXPECT_FALSE(core.setBene("r=x; h=x; x", "mixed", true));
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_NE(messages.texts[1].find("use one colour model"), std::string::npos) << messages.texts[1];
  EXPECT_EQ(liveText(core), good);
}

TEST(VisualCoreTest, MutationChangesTheBeneAndCanBeUndone) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("p=pal(3); x*y+t", "m", false));
  const std::string before = liveText(core);
  for (int i = 0; i < 10 && liveText(core) == before; ++i) core.mutate();
  EXPECT_NE(liveText(core), before);
  while (core.undoCount() != 0) core.undo();
  EXPECT_EQ(liveText(core), before);
}

TEST(VisualCoreTest, ScaleStepsMoveTheZoomAtDivisorOneAndTheDivisorOtherwise) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x", "s", false));
  struct Step {
    bool up;
    int32_t zoom, divisor, width;  // after the step; width of the bene's image
  };
  const Step steps[] = {
      {false, 1, 2, 128}, {false, 1, 3, 86}, {true, 1, 2, 128}, {true, 1, 1, 256},
      {true, 2, 1, 256},  {true, 3, 1, 256}, {false, 2, 1, 256}, {false, 1, 1, 256},
  };
  for (const Step& s : steps) {
    core.changeScale(s.up);
    EXPECT_EQ(core.scale(), (ViewScale{s.zoom, s.divisor}));
    ASSERT_TRUE(core.live());
    EXPECT_EQ(core.live()->size.width, s.width);
  }
  // The window follows the zoom: 256 × 256 at zoom 2 wants 512 × 512.
  core.changeScale(true);
  EXPECT_EQ(core.wantedClientSize(), (Size{512, 512}));
  EXPECT_EQ(b.frontEnd.fits.back(), (Size{512, 512}));
}

// The frame waits 100 ms for a lock another thread holds (here, another frame whose paint takes
// its time) and skips, and the host is never kept longer.
TEST(VisualCoreTest, AFrameWhoseLockIsHeldElsewhereIsSkippedAfterAHundredMilliseconds) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x+t", "f", false));
  ASSERT_TRUE(core.frame({0, 0}, {}));
  const int32_t t = core.live()->frameCount;
  std::atomic<bool> painting{false}, release{false};
  std::thread holder([&] {
    core.frame({0, 0}, [&] {
      painting = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!painting) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core.frame({0, 0}, {}));
  const auto waited = std::chrono::steady_clock::now() - start;
  release = true;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_EQ(core.skippedFrames(), 1);
  EXPECT_EQ(core.live()->frameCount, t + 1) << "only the holder's frame counted";
  EXPECT_TRUE(core.frame({0, 0}, {}));
  EXPECT_EQ(core.live()->frameCount, t + 2);
}

// What the core tells its front end goes out after the lock is released: a front end may show
// a message box there (a nested loop in which frames go on) without holding up a frame.
TEST(VisualCoreTest, MessagesOfAFrameReachTheFrontEndOnlyOnceTheLockIsFree) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x*y+t", "recorded", false));
  const std::string path = std::string(std::getenv("ZARNO_HOME")) + "/two-frames.gif";
  core.setAnimationFormat(2, 10);
  ASSERT_TRUE(core.startRecording(path, media::kGifAnimation, media::AviEncoder::Uncompressed));
  // The layers below report through the core, as the plug-in's sink does.
  platform::MessageSink previous =
      platform::setNoticeSink([&core](std::string_view m) { core.report(CoreMessage::notice(std::string(m))); });
  int framesDuringMessages = 0;
  b.frontEnd.onEvent = [&] {
    if (b.frontEnd.messages.empty()) return;
    // Another thread's frame gets the lock at once: nothing of the frame holds it now.
    bool rendered = false;
    std::thread other([&] { rendered = core.frame({0, 0}, {}); });
    other.join();
    framesDuringMessages += rendered ? 1 : 0;
  };
  bool deliveredInsidePaint = false;
  for (int i = 0; i < 2; ++i) {
    core.frame({0, 0}, [&] { deliveredInsidePaint = deliveredInsidePaint || !b.frontEnd.messages.empty(); });
  }
  b.frontEnd.onEvent = nullptr;
  platform::setNoticeSink(previous);
  ASSERT_EQ(b.frontEnd.messages.size(), 1u);
  EXPECT_EQ(b.frontEnd.messages[0].kind, CoreMessage::Kind::Notice);
  EXPECT_EQ(b.frontEnd.messages[0].text, "Finished writing animation");
  EXPECT_FALSE(deliveredInsidePaint);
  EXPECT_EQ(framesDuringMessages, 1);
  EXPECT_EQ(core.skippedFrames(), 0);
  EXPECT_FALSE(core.recording());
}

// A message from another thread never waits for the lock: the host's thread shows it after its
// next operation.
TEST(VisualCoreTest, AMessageFromAnotherThreadIsShownByTheHostsThread) {
  BoundCore b;
  VisualCore& core = b.core;
  std::thread::id shownOn;
  b.frontEnd.onEvent = [&] { shownOn = std::this_thread::get_id(); };
  std::thread other([&] { core.report(CoreMessage::warning("from a worker")); });
  other.join();
  EXPECT_TRUE(b.frontEnd.messages.empty());
  core.resetFrameRate();
  ASSERT_EQ(b.frontEnd.messages.size(), 1u);
  EXPECT_EQ(b.frontEnd.messages[0].text, "from a worker");
  EXPECT_EQ(shownOn, std::this_thread::get_id());
  b.frontEnd.onEvent = nullptr;
}

// Send To Slave (Ctrl-Enter) to a slave that takes no connection: the send returns while the
// connect still waits, and frames go on painting meanwhile, none skipped.
TEST(VisualCoreTest, ASendToASilentSlaveLeavesTheFramesComing) {
  net::testing::SilentSlave slave;
  ASSERT_TRUE(slave.full()) << "the queue never filled";
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x*y+t", "sent", false));
  ASSERT_TRUE(core.masterLink().configure("127.0.0.1", slave.port()));
  core.masterLink().setEnabled(true);
  ASSERT_TRUE(core.sendToSlave());
  ASSERT_TRUE(core.masterLink().busy()) << "the connect waits on the link's thread, not in the send";
  const int64_t painted = core.paintedFrames();
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(core.frame({0, 0}, {}));
  EXPECT_TRUE(core.masterLink().busy()) << "the frames came while the connect was still waiting";
  EXPECT_EQ(core.paintedFrames(), painted + kFrames);
  EXPECT_EQ(core.skippedFrames(), 0);
  // The slave takes connections again, the blockers' and then the bene's.
  slave.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (core.masterLink().busy() && std::chrono::steady_clock::now() < until) slave.acceptOne();
  EXPECT_FALSE(core.masterLink().busy());
  EXPECT_EQ(core.masterLink().takeMessage(), std::nullopt) << "the bene went";
  core.masterLink().setEnabled(false);
}

// Events go out in the order they were raised: the timers killed before a compile error's
// message and armed again after it, so none fires while the message is up.
TEST(VisualCoreTest, ACompileErrorsMessageComesBetweenKillingAndArmingTheTimers) {
  BoundCore b;
  VisualCore& core = b.core;
  core.changeSettings([](settings::Settings& s) { s.autoMutateSeconds = 10; });
  platform::MessageSink previous =
      platform::setMessageSink([&core](std::string_view m) { core.report(CoreMessage::warning(std::string(m))); });
  b.frontEnd.timers.clear();
  size_t timersAtMessage = 0;
  b.frontEnd.onEvent = [&] {
    if (b.frontEnd.messages.size() == 1 && timersAtMessage == 0) timersAtMessage = b.frontEnd.timers.size();
  };
  EXPECT_FALSE(core.setBene("x*(", "bad", true));
  b.frontEnd.onEvent = nullptr;
  platform::setMessageSink(previous);
  ASSERT_EQ(b.frontEnd.messages.size(), 1u);
  ASSERT_EQ(timersAtMessage, 2u) << "both killed before the message";
  EXPECT_EQ(b.frontEnd.timers[0], (TimerArming{kRestartTimerId, 0}));
  EXPECT_EQ(b.frontEnd.timers[1], (TimerArming{kMutateTimerId, 0}));
  ASSERT_EQ(b.frontEnd.timers.size(), 4u);
  EXPECT_EQ(b.frontEnd.timers[3], (TimerArming{kMutateTimerId, 10000})) << "armed again after it";
}

TEST(VisualCoreTest, ANewBeneCrossFadesFromTheOldOneExceptOnAnEightBitScreen) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x", "one", false));
  EXPECT_FALSE(core.hasPrevious());
  EXPECT_EQ(core.transitionFrame(), -1);
  ASSERT_TRUE(core.setBene("y", "two", false));
  EXPECT_TRUE(core.hasPrevious());
  EXPECT_EQ(core.transitionFrame(), 0);
  core.setView({true, 8});
  ASSERT_TRUE(core.setBene("x^y", "three", false));
  EXPECT_FALSE(core.hasPrevious()) << "the old renderer is released at once";
  EXPECT_EQ(core.transitionFrame(), -1);
}

TEST(VisualCoreTest, TheTitleNamesTheBeneAndTheSoundNeedsFollowIt) {
  BoundCore b;
  VisualCore& core = b.core;
  const int changes = b.frontEnd.beneChanges;
  ASSERT_TRUE(core.setBene("fft(x)", "spectral", false));
  EXPECT_EQ(core.title(), "Zarno - spectral");
  EXPECT_GT(b.frontEnd.beneChanges, changes);
  EXPECT_TRUE(core.need0());
  EXPECT_FALSE(core.need1());
  ASSERT_TRUE(core.setBene("vol(x)", "loud", false));
  EXPECT_FALSE(core.need0());
  EXPECT_TRUE(core.need1());
}

TEST(VisualCoreTest, BreedModeRingsTheParentWithTwelveChildrenAndAClickPicksOne) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("sin(x)+cos(y)+t", "parent", false));
  core.setBreedMode(true);
  ASSERT_TRUE(core.breedMode());
  const Size size = core.live()->size;
  EXPECT_EQ(core.wantedClientSize(), (Size{2 * size.width, 2 * size.height}));
  EXPECT_EQ(core.cellRect(5), Rect::at({3 * size.width / 2, size.height / 2}, {size.width / 2, size.height / 2}));
  const std::string parentText = liveText(core);
  const Rect cell = core.cellRect(5);
  const std::string childText = core.childText(5);
  core.leftClick(cell.centre());
  EXPECT_EQ(liveText(core), childText);
  EXPECT_EQ(core.live()->size, size) << "back at full size";
  for (int i = 0; i < kChildCount; ++i) EXPECT_TRUE(core.hasChild(i)) << i;
  // A click outside every cell keeps the parent and breeds twelve new children.
  const std::string child0 = core.childText(0);
  core.leftClick(core.breedParentRect().centre());
  EXPECT_EQ(liveText(core), childText);
  core.undo();
  EXPECT_EQ(liveText(core), parentText);
  core.setBreedMode(false);
  for (int i = 0; i < kChildCount; ++i) EXPECT_FALSE(core.hasChild(i)) << i;
  EXPECT_TRUE(core.cellRect(0).empty());
  EXPECT_EQ(core.cellAt({0, 0}), -1);
}

TEST(VisualCoreTest, ShutdownRunsTwiceAndWritesTheSettingsBothTimes) {
  BoundCore b;
  VisualCore& core = b.core;
  ASSERT_TRUE(core.setBene("x", "one", false));
  core.changeSettings([](settings::Settings& s) { s.mutationRate = 3; });
  EXPECT_TRUE(core.shutdown());
  EXPECT_FALSE(core.live());
  core.changeSettings([](settings::Settings& s) { s.autoMutateSeconds = 25; });
  EXPECT_FALSE(core.shutdown());
  platform::IniStore store(core.settingsFilePath());
  EXPECT_EQ(store.getInt("Zarno", "MutateRate", 0), 3);
  EXPECT_EQ(store.getInt("Zarno", "AutoMutateSec", 0), 25);
}

}  // namespace
}  // namespace zarno::visual
