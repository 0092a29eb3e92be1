#pragma once
// A synthetic sound for rendering without a player: a tone that glides up and down and a beat
// twice a second, written into the host's buffers as a player would, so that sound-reactive benes
// can be shown and measured headless.

#include <cstdint>

#include "signals/sound_arrays.h"

namespace zarno::signals {

class TestSound {
 public:
  // Fills the host buffers for frame `frame` of an animation at `fps` frames per second.
  void generate(int32_t frame, int32_t fps);
  HostSound host() const { return {waveform_, spectrum_, 2}; }

 private:
  uint8_t waveform_[2][kHostSamples] = {};
  uint8_t spectrum_[2][kHostSamples] = {};
};

}  // namespace zarno::signals
