#include "signals/test_sound.h"

#include <algorithm>
#include <cmath>

namespace zarno::signals {

void TestSound::generate(int32_t frame, int32_t fps) {
  const double seconds = static_cast<double>(frame) / std::max(fps, 1);
  // The tone glides between about 2 and 14 cycles per buffer over eight seconds.
  const double cycles = 8.0 + 6.0 * std::sin(2.0 * M_PI * seconds / 8.0);
  // The beat: a decaying thump at every half second.
  const double sinceBeat = std::fmod(seconds, 0.5);
  const double beat = std::exp(-sinceBeat * 12.0);
  const double loudness = 0.35 + 0.6 * beat;
  for (int i = 0; i < kHostSamples; ++i) {
    const double phase = 2.0 * M_PI * cycles * i / kHostSamples;
    const double thump = beat * std::sin(2.0 * M_PI * 1.5 * i / kHostSamples);
    const double left = loudness * std::sin(phase) * 0.7 + thump * 0.3;
    const double right = loudness * std::sin(phase * 1.01 + 0.5) * 0.7 + thump * 0.3;
    // Signed 8-bit samples, as the host writes them.
    waveform_[0][i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(left * 127.0, -128.0, 127.0)));
    waveform_[1][i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(right * 127.0, -128.0, 127.0)));
  }
  // The spectrum: bass from the beat, a peak at the tone's band, a little noise floor.
  const int toneBand = static_cast<int>(cycles * 12.0);
  for (int band = 0; band < kHostSamples; ++band) {
    double value = 8.0 + 4.0 * std::sin(band * 0.37 + seconds * 3.0);
    value += 230.0 * beat * std::exp(-band / 12.0);
    const double fromTone = (band - toneBand) / 6.0;
    value += 200.0 * loudness * std::exp(-fromTone * fromTone);
    spectrum_[0][band] = spectrum_[1][band] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
  }
}

}  // namespace zarno::signals
