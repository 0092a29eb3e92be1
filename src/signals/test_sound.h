#pragma once
// Synthetic sound for rendering without a player, written into the host's buffers as a player
// would, so that sound-reactive benes can be shown and measured headless.
//
// The music is a seeded 120 BPM song in a 64-second cycle (intro, verse, chorus, a quiet
// breakdown that ends in a second of silence, a swelling drop): kick, snare, hi-hat, a bass line,
// chords and an arpeggio, panned so the two channels differ. The tone is the older signal: a
// gliding tone and a beat twice a second. Both spectra are the one every sound source gives
// (signals/frequency_analyser.h) of the same samples.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "signals/sound_arrays.h"

namespace zarno::signals {

class FrequencyAnalyser;

enum class TestSoundKind { Music, Tone };

// "music" or "tone"; nothing for any other name.
std::optional<TestSoundKind> testSoundKindNamed(std::string_view name);

class TestSound {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr uint32_t kDefaultSeed = 1;

  explicit TestSound(TestSoundKind kind = TestSoundKind::Music, uint32_t seed = kDefaultSeed);
  ~TestSound();
  TestSound(const TestSound&) = delete;
  TestSound& operator=(const TestSound&) = delete;

  // Fills the host buffers for frame `frame` of an animation at `fps` frames per second; the same
  // kind, seed, frame and rate always give the same bytes.
  void generate(int32_t frame, int32_t fps);
  HostSound host() const { return {waveform_, spectrum_, 2}; }

  // One stereo sample of the music at absolute sample index n, each channel in -1 … 1.
  void musicSample(int64_t n, float& left, float& right) const;

 private:
  void generateMusic(int32_t frame, int32_t fps);
  void generateTone(int32_t frame, int32_t fps);

  TestSoundKind kind_;
  uint32_t seed_;
  std::unique_ptr<FrequencyAnalyser> analyser_;
  uint8_t waveform_[2][kHostSamples] = {};
  uint8_t spectrum_[2][kHostSamples] = {};
};

}  // namespace zarno::signals
