#pragma once
// The automation's window timers: after a set time without the user the restart timer (666)
// loads another saved bene and the mutate timer (667) mutates the bene; the song check (669) runs
// every 500 ms. The core decides what each tick does; the window only carries the timers.

#include <array>

namespace zarno::visual {

inline constexpr int kRestartTimerId = 666;
inline constexpr int kMutateTimerId = 667;
inline constexpr int kSongCheckTimerId = 669;
inline constexpr int kSongCheckMilliseconds = 500;

// A window timer armed with a period, or killed (0 ms).
struct TimerArming {
  int id = 0;
  int milliseconds = 0;
  bool operator==(const TimerArming&) const = default;
};

// The period of a timer of `seconds`: 0 (never) for 0 or less, at most what a window timer counts.
int timerMilliseconds(int seconds);

// What a tick of timer `id` does, when automatic changes are allowed now or not (a dialog is
// open, the input window has the keyboard).
struct TimerAction {
  bool rearmMutate = false;  // the restart timer gives the mutation a full period again
  bool nextSavedBene = false;
  bool mutate = false;
  bool checkSong = false;     // positions are recorded even while changes wait
  bool takeFromLinks = false;  // a failed send's message, a bene the slave received
  bool operator==(const TimerAction&) const = default;
};
TimerAction timerAction(int id, bool automationAllowed);

// Which automation timers are armed: re-arming records a timer's id whether it runs or not
// (period 0), killing clears it.
class AutomationTimers {
 public:
  TimerArming arm(int id, int seconds);
  std::array<TimerArming, 2> kill();

  int restartTimerId() const { return restartId_; }
  int mutateTimerId() const { return mutateId_; }

 private:
  int restartId_ = 0;
  int mutateId_ = 0;
};

}  // namespace zarno::visual
