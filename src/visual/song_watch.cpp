/*
 * Compares each position with the last one; a first check with -1 reports None.
 */
#include "visual/song_watch.h"

namespace zarno::visual {

SongWatch::Change SongWatch::check(int32_t position) {
  if (position == last_) return Change::None;
  last_ = position;
  return position < 0 ? Change::NoSong : Change::NewSong;
}

}  // namespace zarno::visual
