/*
 * Works out timer periods and what a tick may do, and remembers which timers were armed; it starts
 * no timer itself, the caller acts on the returned values.
 */
#include "visual/automation_timers.h"

#include <algorithm>

#include "settings/settings.h"

namespace zarno::visual {

// The cap is applied before multiplying, which bounds the product; 5 seconds give 5000, -3 gives
// 0.
int timerMilliseconds(int seconds) { return seconds > 0 ? std::min(seconds, settings::kMaxTimerSeconds) * 1000 : 0; }

TimerAction timerAction(int id, bool allowed) {
  TimerAction action;
  switch (id) {
    case kRestartTimerId:
      action.rearmMutate = allowed;
      action.nextSavedBene = allowed;
      break;
    case kMutateTimerId:
      action.mutate = allowed;
      break;
    case kSongCheckTimerId:
      action.checkSong = true;
      action.takeFromLinks = allowed;
      break;
    default:
      break;
  }
  return action;
}

// Any id but the restart timer's is recorded as the mutate timer.
TimerArming AutomationTimers::arm(int id, int seconds) {
  (id == kRestartTimerId ? restartId_ : mutateId_) = id;
  return {id, timerMilliseconds(seconds)};
}

std::array<TimerArming, 2> AutomationTimers::kill() {
  restartId_ = 0;
  mutateId_ = 0;
  return {TimerArming{kRestartTimerId, 0}, TimerArming{kMutateTimerId, 0}};
}

}  // namespace zarno::visual
