#include "signals/test_sound.h"

#include "signals/frequency_analyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace zarno::signals {

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// 120 BPM in 4/4: a sixteenth is an eighth of a second, a bar two seconds, a cycle 64 seconds.
constexpr double kStep = 0.125;
constexpr int kStepsPerBar = 16;
constexpr int kBarsPerCycle = 32;

// Sounds started more than this many sixteenths ago have died away (the longest, the kick,
// is below 2 % by then).
constexpr int kStepsHeard = 4;

// The spectrum looks at the latest 1152 samples, the waveform is the latest 576 of them.
constexpr int kFftSize = kSpectrumFftSize;

// sin(2π·cycles) from a table with linear steps between entries (within 2e-7 of the sine): the
// music needs some fifty sines a sample, and libm's are most of the cost.
class SineTable {
 public:
  static constexpr int kSize = 4096;
  SineTable() {
    for (int i = 0; i <= kSize; ++i) values_[size_t(i)] = std::sin(kTwoPi * i / kSize);
  }
  double operator()(double cycles) const {
    const double position = (cycles - std::floor(cycles)) * kSize;
    const int i = std::min(int(position), kSize - 1);
    const double between = position - i;
    return values_[size_t(i)] + (values_[size_t(i) + 1] - values_[size_t(i)]) * between;
  }

 private:
  std::array<double, kSize + 1> values_{};
};

const SineTable& sine() {
  static const SineTable table;
  return table;
}

enum class Section { Intro, Verse, Chorus, Breakdown, Drop };

Section sectionOfBar(int64_t bar) {
  const int inCycle = int(bar % kBarsPerCycle);
  if (inCycle < 4) return Section::Intro;
  if (inCycle < 12) return Section::Verse;
  if (inCycle < 20) return Section::Chorus;
  if (inCycle < 24) return Section::Breakdown;
  return Section::Drop;
}

// Am, F, C, G, a bar each: chord tones in Hz (A3 C4 E4, F3 A3 C4, C4 E4 G4, G3 B3 D4) and roots
// two octaves down for the bass.
constexpr double kChords[4][3] = {
    {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {261.63, 329.63, 392.00}, {196.00, 246.94, 293.66}};
constexpr double kRoots[4] = {55.00, 43.65, 65.41, 49.00};

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Deterministic white noise in -1 … 1 for sample n.
double noise(uint32_t seed, int64_t n, uint32_t salt) {
  const uint32_t h = mix(uint32_t(n) ^ mix(uint32_t(n >> 32) ^ seed * 0x9e3779b9U ^ salt));
  return double(h) / 2147483648.0 - 1.0;
}

// The seed's choices for one bar: ghost kicks, hat accents and fills.
uint32_t barDice(uint32_t seed, int64_t bar) { return mix(uint32_t(bar) * 0x85ebca6bU ^ seed); }

// Master loudness per half bar: the intro and the drop swell, the breakdown is quiet and its
// last second silent.
double halfBarLevel(int64_t half) {
  if (half < 0) return 0.0;
  const int inCycle = int(half % (2 * kBarsPerCycle));
  if (inCycle < 8) return 0.3 + 0.04 * inCycle;           // intro
  if (inCycle < 24) return 0.7;                          // verse
  if (inCycle < 40) return 1.0;                          // chorus
  if (inCycle == 47) return 0.0;                         // the silent second
  if (inCycle < 48) return 0.22;                         // breakdown
  if (inCycle < 56) return 0.5 + 0.0625 * (inCycle - 48);  // drop, swelling
  return 1.0;
}

// Ramps over the first 0.2 s of each half bar from the previous level, so changes do not click;
// a slow swell of ±12 % on top keeps the loudness from ever standing still.
double masterLevel(double seconds) {
  const double halfBar = kStep * kStepsPerBar / 2;
  const int64_t half = int64_t(std::floor(seconds / halfBar));
  const double into = seconds - double(half) * halfBar;
  const double target = halfBarLevel(half);
  const double before = halfBarLevel(half - 1);
  const double ramp = std::min(1.0, into / 0.2);
  return (before + (target - before) * ramp) * (1.0 + 0.12 * std::sin(kTwoPi * seconds / 16.0));
}

struct Stereo {
  double left = 0;
  double right = 0;
  // pan −1 is left only, +1 right only.
  void add(double value, double pan) {
    left += value * std::min(1.0, 1.0 - pan);
    right += value * std::min(1.0, 1.0 + pan);
  }
};

double kick(double tau) {
  // The pitch falls from 140 Hz to 50 Hz in a few milliseconds: a thump, then a boom.
  const double cycles = 50.0 * tau + 90.0 * 0.025 * (1.0 - std::exp(-tau / 0.025));
  return sine()(cycles) * std::exp(-tau / 0.13);
}

double snare(double tau, double noiseSample) {
  return 0.6 * noiseSample * std::exp(-tau / 0.07) + 0.4 * sine()(185.0 * tau) * std::exp(-tau / 0.04);
}

double bassNote(double tau, double frequency) {
  const double cycles = frequency * tau;
  const double tone = sine()(cycles) + sine()(3 * cycles) / 3 + sine()(5 * cycles) / 5;
  return tone * std::exp(-tau / 0.16) * (1.0 - std::exp(-tau / 0.004));
}

double pluck(double tau, double frequency) {
  const double cycles = frequency * tau;
  return (sine()(cycles) + 0.3 * sine()(2 * cycles)) * std::exp(-tau / 0.09) * (1.0 - std::exp(-tau / 0.002));
}

// The chord of a bar held as a soft saw-like pad, each side slightly detuned.
void pad(double seconds, int chord, double gain, Stereo& out) {
  for (double frequency : kChords[chord]) {
    double left = 0, right = 0;
    for (int harmonic = 1; harmonic <= 4; ++harmonic) {
      left += sine()(frequency * harmonic * 0.997 * seconds) / harmonic;
      right += sine()(frequency * harmonic * 1.003 * seconds) / harmonic;
    }
    out.left += left * gain;
    out.right += right * gain;
  }
}

uint8_t signedSample(double value) {
  return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(value * 127.0), -128L, 127L)));
}

}  // namespace

std::optional<TestSoundKind> testSoundKindNamed(std::string_view name) {
  if (name == "music") return TestSoundKind::Music;
  if (name == "tone") return TestSoundKind::Tone;
  return std::nullopt;
}

TestSound::TestSound(TestSoundKind kind, uint32_t seed)
    : kind_(kind), seed_(seed), analyser_(std::make_unique<FrequencyAnalyser>()) {}

TestSound::~TestSound() = default;

void TestSound::generate(int32_t frame, int32_t fps) {
  if (kind_ == TestSoundKind::Music) {
    generateMusic(frame, fps);
  } else {
    generateTone(frame, fps);
  }
}

void TestSound::musicSample(int64_t n, float& left, float& right) const {
  if (n < 0) {
    left = right = 0;
    return;
  }
  const double seconds = double(n) / kSampleRate;
  const int64_t now = int64_t(std::floor(seconds / kStep));
  Stereo out;
  for (int back = 0; back < kStepsHeard; ++back) {
    const int64_t step = now - back;
    if (step < 0) break;
    const double tau = seconds - double(step) * kStep;
    const int64_t bar = step / kStepsPerBar;
    const int inBar = int(step % kStepsPerBar);
    const int inCycle = int(bar % kBarsPerCycle);
    const Section section = sectionOfBar(bar);
    const uint32_t dice = barDice(seed_, bar);
    const int chord = int(bar % 4);
    const bool full = section == Section::Chorus || section == Section::Drop;

    bool kicks = false;
    if (section == Section::Verse) kicks = inBar == 0 || inBar == 8 || (inBar == 10 && (dice & 1));
    if (full) kicks = inBar % 4 == 0 || (inBar == 14 && (dice & 2));
    if (kicks) out.add(0.85 * kick(tau), 0.0);

    double snareVelocity = 0;
    if (section == Section::Verse && inBar == 12) snareVelocity = 0.5;
    if (full && (inBar == 4 || inBar == 12)) snareVelocity = 0.8;
    // The cycle's last bar ends in a roll that grows louder.
    if (inCycle == kBarsPerCycle - 1 && inBar >= 8) snareVelocity = 0.35 + 0.06 * (inBar - 8);
    if (snareVelocity > 0) out.add(snareVelocity * snare(tau, noise(seed_, n, 1)), -0.25);

    double hatVelocity = 0;
    bool open = false;
    if (section == Section::Intro || section == Section::Verse) {
      if (inBar % 2 == 0) hatVelocity = section == Section::Intro ? 0.3 : inBar % 4 == 2 ? 0.55 : 0.35;
      else if (section == Section::Verse) hatVelocity = 0.2;
    } else if (full) {
      hatVelocity = inBar % 4 == 2 ? 0.6 : 0.3 + 0.1 * double((dice >> (inBar + 4)) & 1);
      open = inBar == 14 && (dice & 4);
    }
    if (hatVelocity > 0) {
      // Differenced noise: a crude high-pass that leaves the sizzle.
      const double sizzle = (noise(seed_, n, 2) - noise(seed_, n - 1, 2)) * 0.5;
      out.add(hatVelocity * 1.6 * sizzle * std::exp(-tau / (open ? 0.15 : 0.05)), 0.55);
    }
    // A ride on the quarters of the loud sections keeps the top of the spectrum lit.
    if (full && inBar % 4 == 0) {
      const double wash = (noise(seed_, n, 3) - noise(seed_, n - 1, 3)) * 0.5;
      out.add(0.8 * wash * std::exp(-tau / 0.15), -0.4);
    }

    if ((section == Section::Verse || full) && inBar % 2 == 0) {
      const double root = kRoots[chord] * (full && inBar % 4 == 2 ? 2.0 : 1.0);
      out.add(0.45 * bassNote(tau, root), 0.0);
    }

    if (full) {
      static constexpr int kArpeggio[8] = {0, 1, 2, 1, 2, 0, 1, 2};
      const double frequency = kChords[chord][kArpeggio[inBar % 8]] * 2.0;
      out.add(0.2 * pluck(tau, frequency), inBar % 2 == 0 ? -0.6 : 0.6);
    }
  }
  // The pad crossfades into each new chord over 50 ms.
  const int64_t bar = now / kStepsPerBar;
  const double intoBar = seconds - double(bar) * kStep * kStepsPerBar;
  const Section section = sectionOfBar(bar);
  const double padGain = section == Section::Breakdown ? 0.07 : section == Section::Intro ? 0.06 : 0.05;
  const double fade = std::min(1.0, intoBar / 0.05);
  pad(seconds, int(bar % 4), padGain * fade, out);
  if (fade < 1.0 && bar > 0) pad(seconds, int((bar - 1) % 4), padGain * (1.0 - fade), out);

  // Mastered loud, as records are: the soft clip squeezes the peaks.
  const double level = 2.5 * masterLevel(seconds);
  left = float(std::tanh(out.left * level));
  right = float(std::tanh(out.right * level));
}

void TestSound::generateMusic(int32_t frame, int32_t fps) {
  const int64_t end = int64_t(frame) * kSampleRate / std::max(fps, 1);
  float left[kFftSize], right[kFftSize];
  for (int i = 0; i < kFftSize; ++i) musicSample(end - kFftSize + i, left[i], right[i]);
  // The host's waveform is the latest 576 samples.
  for (int i = 0; i < kHostSamples; ++i) {
    waveform_[0][i] = signedSample(left[kHostSamples + i]);
    waveform_[1][i] = signedSample(right[kHostSamples + i]);
  }
  analyser_->analyse(left, spectrum_[0]);
  analyser_->analyse(right, spectrum_[1]);
}

void TestSound::generateTone(int32_t frame, int32_t fps) {
  const double seconds = static_cast<double>(frame) / std::max(fps, 1);
  // The tone glides between about 2 and 14 cycles per 576 samples over eight seconds.
  const double cycles = 8.0 + 6.0 * std::sin(2.0 * M_PI * seconds / 8.0);
  // The beat: a decaying thump at every half second.
  const double sinceBeat = std::fmod(seconds, 0.5);
  const double beat = std::exp(-sinceBeat * 12.0);
  const double loudness = 0.35 + 0.6 * beat;
  float left[kFftSize], right[kFftSize];
  for (int k = 0; k < kFftSize; ++k) {
    // Sample i of the host's 576 is k - 576: the spectrum sees the same tone further back.
    const int i = k - kHostSamples;
    const double phase = 2.0 * M_PI * cycles * i / kHostSamples;
    const double thump = beat * std::sin(2.0 * M_PI * 1.5 * i / kHostSamples);
    left[k] = float(loudness * std::sin(phase) * 0.7 + thump * 0.3);
    right[k] = float(loudness * std::sin(phase * 1.01 + 0.5) * 0.7 + thump * 0.3);
  }
  for (int i = 0; i < kHostSamples; ++i) {
    // Signed 8-bit samples, as the host writes them.
    waveform_[0][i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(left[kHostSamples + i] * 127.0, -128.0, 127.0)));
    waveform_[1][i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(right[kHostSamples + i] * 127.0, -128.0, 127.0)));
  }
  analyser_->analyse(left, spectrum_[0]);
  analyser_->analyse(right, spectrum_[1]);
}

}  // namespace zarno::signals
