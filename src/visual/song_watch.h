#pragma once
// The song check: every 500 ms the host's playlist position is compared with the one seen last.
// Only positions count: another song at the same position is no change, the same song at
// another position is one.

#include <cstdint>

namespace zarno::visual {

class SongWatch {
 public:
  enum class Change {
    None,     // the same position as last time
    NoSong,   // the end of the playlist, or no player: the bene and the picture stay
    NewSong,  // a song begins: its picture, its bene
  };

  // Records `position` (-1 for none) and says what changed since the last check.
  Change check(int32_t position);
  // The position now playing counts as seen (so switching the reset on does not act on it).
  void markSeen(int32_t position) { last_ = position; }
  // The next position seen, any position, is a change.
  void forget() { last_ = -1; }
  int32_t lastPosition() const { return last_; }

 private:
  int32_t last_ = -1;
};

}  // namespace zarno::visual
