// The automation's decisions: what each timer's tick does, which timers are armed, the song
// check and the scale steps.
#include "visual/automation_timers.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "visual/song_watch.h"
#include "visual/view_scale.h"

namespace zarno::visual {
namespace {

TEST(AutomationTest, EachTimerActsOnlyWhileAutomaticChangesAreAllowedButTheSongIsAlwaysChecked) {
  struct Case {
    int id;
    bool allowed;
    TimerAction action;
  };
  const Case cases[] = {
      {kRestartTimerId, true, {.rearmMutate = true, .nextSavedBene = true}},
      {kRestartTimerId, false, {}},
      {kMutateTimerId, true, {.mutate = true}},
      {kMutateTimerId, false, {}},
      {kSongCheckTimerId, true, {.checkSong = true, .takeFromLinks = true}},
      {kSongCheckTimerId, false, {.checkSong = true}},
      {668, true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(timerAction(c.id, c.allowed), c.action) << c.id << " " << c.allowed;
}

TEST(AutomationTest, ArmingRecordsTheTimerEvenWithoutAPeriodAndKillingClearsBoth) {
  AutomationTimers timers;
  EXPECT_EQ(timers.arm(kRestartTimerId, 0), (TimerArming{kRestartTimerId, 0})) << "never: the timer stops";
  EXPECT_EQ(timers.restartTimerId(), kRestartTimerId);
  EXPECT_EQ(timers.mutateTimerId(), 0);
  EXPECT_EQ(timers.arm(kMutateTimerId, 35), (TimerArming{kMutateTimerId, 35000}));
  EXPECT_EQ(timers.mutateTimerId(), kMutateTimerId);
  const auto killed = timers.kill();
  EXPECT_EQ(killed[0], (TimerArming{kRestartTimerId, 0}));
  EXPECT_EQ(killed[1], (TimerArming{kMutateTimerId, 0}));
  EXPECT_EQ(timers.restartTimerId(), 0);
  EXPECT_EQ(timers.mutateTimerId(), 0);
  EXPECT_EQ(timerMilliseconds(-5), 0);
  EXPECT_EQ(timerMilliseconds(settings::kMaxTimerSeconds + 1), settings::kMaxTimerSeconds * 1000);
}

// Only positions count; the end of the playlist starts no song, playing again from the top does.
TEST(AutomationTest, TheSongCheckSeesANewPositionOnceAndTheEndOfThePlaylistAsNoSong) {
  using Change = SongWatch::Change;
  SongWatch watch;
  struct Step {
    int32_t position;
    Change change;
  };
  const Step steps[] = {{-1, Change::None}, {0, Change::NewSong}, {0, Change::None}, {3, Change::NewSong},
                        {-1, Change::NoSong}, {-1, Change::None}, {0, Change::NewSong}};
  for (const Step& s : steps) EXPECT_EQ(watch.check(s.position), s.change) << s.position;
  watch.markSeen(5);
  EXPECT_EQ(watch.check(5), Change::None) << "the song playing when the reset was switched on";
  watch.forget();
  EXPECT_EQ(watch.check(5), Change::NewSong);
}

TEST(AutomationTest, ScaleStepsMoveTheZoomAtDivisorOneAndTheDivisorOtherwise) {
  struct Case {
    ViewScale from;
    bool up;
    ScaleStep step;
  };
  const Case cases[] = {
      {{1, 3}, true, {{1, 2}, true, false, true}},   // Increase at divisor 3: divisor 2, the window may grow
      {{1, 1}, true, {{2, 1}, true, false, true}},   // at divisor 1: zoom 2
      {{2, 1}, false, {{1, 1}, true, true, false}},  // Decrease at zoom 2: zoom 1, the window may shrink
      {{1, 1}, false, {{1, 2}, false, false, false}},  // at zoom 1 the divisor rises, the window stays
      {{1, 2}, false, {{1, 3}, false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stepScale(c.from, c.up), c.step) << c.from.zoom << "/" << c.from.divisor << (c.up ? " up" : " down");
  }
}

}  // namespace
}  // namespace zarno::visual
