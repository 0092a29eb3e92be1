#pragma once
// The three sound arrays every renderer of the process reads: a stereo waveform, a spectrum and
// a volume envelope, refreshed from the host's module record before each frame.

#include <cstdint>

namespace zarno::signals {

inline constexpr int kHostSamples = 576;  // per channel in the module record

// The host's sound, in the module record's layout: signed 8-bit samples, unsigned spectrum
// magnitudes (low frequencies first), two channels each.
struct HostSound {
  const uint8_t (*waveformData)[kHostSamples];  // [2][576]
  const uint8_t (*spectrumData)[kHostSamples];  // [2][576]
  int32_t nCh;                                  // 2 for stereo audio
};

struct SoundArrays {
  uint8_t waveform[256][2];  // left, right; offset binary, 128 is silence
  uint8_t spectrum[256];
  uint8_t volume[256];
  // The request flags of the latest refresh.
  bool spectrumWanted;
  bool volumeWanted;
};

// The process-wide arrays (zero at load, fixed address: generated code embeds it).
SoundArrays& soundArrays();

// The per-frame refresh from the host buffers.
void copySoundData(SoundArrays& arrays, const HostSound& host, bool spectrumWanted, bool volumeWanted);
// The save dialog preview's refresh: each call moves the waveform window by 16 output samples
// and the spectrum window by one band, in a cycle of four (a process-wide counter).
void copySoundDataForPreview(SoundArrays& arrays, const HostSound& host, bool spectrumWanted, bool volumeWanted);
// Fills the volume envelope from the left waveform channel.
void computeVolume(SoundArrays& arrays);

// Puts the process-wide preview counter back to 0 (for tests).
void resetPreviewCounter();

}  // namespace zarno::signals
