// The standalone host's sound, measured: what filling the record costs per frame, how long a
// sound takes from the sound server to the values benes read, and whether file playback keeps
// flowing while the visualiser renders full HD on every core. Each measurement that needs a
// sound server starts a private one (a null output, as the tests do).
//
//   zarno_sound_benchmarks [cost] [latency] [underruns [SECONDS]]   (all three by default)

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/file_player.h"
#include "host/private_servers.h"
#include "host/pulse_capture.h"
#include "language/parse_error.h"
#include "render/bene_renderer.h"
#include "signals/sound_arrays.h"
#include "sound/sound_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarno::host::testing::PrivateSoundServer;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Record {
  uint8_t waveform[2][zarno::sound::kRecordSamples] = {};
  uint8_t spectrum[2][zarno::sound::kRecordSamples] = {};
  int32_t nCh = 0, sRate = 0;
  zarno::sound::RecordBuffers buffers() { return {waveform, spectrum, &nCh, &sRate}; }
};

// The host's work before each Render: read the latest frames from the ring, both FFTs, the
// record; with the capture thread writing 5 ms pieces beside it as it does for real.
void measureCost() {
  zarno::sound::SampleRing ring;
  ring.reset({2, 48000});
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<float> piece(480);
  for (float& s : piece) s = noise(random);
  for (int i = 0; i < 200; ++i) ring.write(piece);
  zarno::sound::RecordFiller filler;
  Record record;
  std::vector<double> costs;
  for (int frame = 0; frame < 20000; ++frame) {
    ring.write(piece);
    const auto start = Clock::now();
    filler.fillLatest(ring, record.buffers());
    costs.push_back(milliseconds(Clock::now() - start));
  }
  std::printf("host cost per frame (ring read, FFT of both channels, record): median %.4f ms, 99th percentile %.4f ms"
              " (goal <= 0.3 ms)\n", percentile(costs, 0.5), percentile(costs, 0.99));
}

// Clicks played into the server against the first frame (at 60 Hz, as the host paces them) whose
// vol reacts. The click's moment is when the output plays it: the write plus the stream's latency.
void measureLatency() {
  PrivateSoundServer server;
  if (!server.start()) {
    std::printf("latency: no private sound server\n");
    return;
  }
  zarno::host::PulseCapture capture;
  capture.start();
  while (!capture.status().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 48000, 2};
  pa_buffer_attr attributes{uint32_t(-1), uint32_t(pa_usec_to_bytes(10000, &sampleFormat)), uint32_t(-1), uint32_t(-1), uint32_t(-1)};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "click", PA_STREAM_PLAYBACK, nullptr, "click", &sampleFormat, nullptr, &attributes, &error);
  if (!out) {
    std::printf("latency: cannot play: %s\n", pa_strerror(error));
    return;
  }
  constexpr int kPiece = 240;  // 5 ms
  std::vector<float> silence(kPiece * 2, 0.0f), click(kPiece * 2);
  for (int i = 0; i < kPiece; ++i) click[size_t(2 * i)] = click[size_t(2 * i + 1)] = i % 2 ? 0.8f : -0.8f;

  std::atomic<bool> stop{false};
  std::atomic<int64_t> clickPlayedNs{0};
  std::atomic<int> clicksWanted{0};
  // A click of 30 ms: a shorter one can fall wholly between two frames' 12 ms waveform windows.
  constexpr int kClickPieces = 6;
  std::thread player([&] {
    int played = 0, pieces = 0;
    while (!stop) {
      const bool now = clicksWanted > played || pieces > 0;
      pa_simple_write(out, now ? click.data() : silence.data(), click.size() * sizeof(float), &error);
      if (now && pieces == 0) {
        const pa_usec_t latency = pa_simple_get_latency(out, &error);
        clickPlayedNs = (Clock::now() + std::chrono::microseconds(latency)).time_since_epoch().count();
        ++played;
        pieces = kClickPieces;
      }
      if (now) --pieces;
    }
  });

  zarno::sound::RecordFiller filler;
  Record record;
  zarno::signals::SoundArrays arrays{};
  std::vector<double> toFrame, toValues;
  int missed = 0;
  const auto frame = std::chrono::microseconds(16667);
  const auto grid = Clock::now();
  // The first frame of the 60 Hz grid at or after `t`.
  auto frameAfter = [&](Clock::time_point t) { return grid + frame * ((t - grid + frame - std::chrono::nanoseconds(1)) / frame); };
  for (int n = 0; n < 30; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + n * 7));  // the clicks fall anywhere in a frame
    clickPlayedNs = 0;
    ++clicksWanted;
    auto nextFrame = frameAfter(Clock::now());
    // Poll finely for the capture path alone, and on the frame grid for what a bene sees.
    bool seenFine = false;
    const auto giveUp = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      const auto now = Clock::now();
      if (now > giveUp) {
        ++missed;
        break;
      }
      filler.fillLatest(capture.ring(), record.buffers());
      zarno::signals::copySoundData(arrays, {record.waveform, record.spectrum, record.nCh}, true, true);
      const bool reacts = *std::max_element(arrays.volume, arrays.volume + 256) > 64;
      const int64_t played = clickPlayedNs;
      if (reacts && played && !seenFine) {
        toValues.push_back(milliseconds(now.time_since_epoch() - std::chrono::nanoseconds(played)));
        seenFine = true;
      }
      if (now >= nextFrame) {
        nextFrame += frame;
        if (reacts && played) {
          toFrame.push_back(milliseconds(now.time_since_epoch() - std::chrono::nanoseconds(played)));
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the click's echo in the ring passes
  }
  stop = true;
  player.join();
  pa_simple_free(out);
  if (toValues.empty() || toFrame.empty()) {
    std::printf("latency: no click was seen\n");
    return;
  }
  std::printf("sound to the values benes read (%zu clicks, %d missed): median %.1f ms, max %.1f ms\n", toValues.size(),
              missed, percentile(toValues, 0.5), percentile(toValues, 1.0));
  std::printf("sound to the first 60 Hz frame whose vol reacts: median %.1f ms, max %.1f ms (goal <= 50 ms;"
              " painting the frame adds its render time)\n", percentile(toFrame, 0.5), percentile(toFrame, 1.0));
}

// A song of `seconds` played while a sound-reactive bene renders at 1920 x 1080 on every core,
// frame after frame, the record filled before each as the host does.
void measureUnderruns(int seconds) {
  PrivateSoundServer server;
  if (!server.start()) {
    std::printf("underruns: no private sound server\n");
    return;
  }
  const std::string song = server.directory() + "/song.flac";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=220:sample_rate=44100:duration=" +
                              std::to_string(seconds) + "\" -f lavfi -i \"anoisesrc=color=pink:amplitude=0.3:duration=" +
                              std::to_string(seconds) + "\" -filter_complex amix=inputs=2 -ac 2 \"" + song + "\"";
  if (std::system(command.c_str()) != 0) {
    std::printf("underruns: ffmpeg could not make the song\n");
    return;
  }
  zarno::host::FilePlayer player({song});
  player.start();
  zarno::render::BeneRenderer renderer;
  zarno::language::ParseError parseError;
  std::string bene = "(x*y+t)^fft(x&255)+vol(y&255)+{x+sin(t),y+1}";
  if (!renderer.loadBene(nullptr, bene, parseError) || !renderer.initRenderer(1920, 1080, 1, 256, nullptr)) {
    std::printf("underruns: the bene does not render\n");
    return;
  }
  zarno::sound::RecordFiller filler;
  Record record;
  int frames = 0;
  const auto start = Clock::now();
  while (!player.finished()) {
    player.fillRecord(filler, record.buffers());
    zarno::signals::copySoundData(zarno::signals::soundArrays(), {record.waveform, record.spectrum, record.nCh}, true, true);
    renderer.renderBene(0, 0, true);
    ++frames;
  }
  const double elapsed = milliseconds(Clock::now() - start) / 1000;
  std::printf("file playback of %d s while rendering 1920x1080 (%.1f frames per second): %d underruns\n", seconds,
              frames / elapsed, player.underruns());
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> what(argv + 1, argv + argc);
  const bool all = what.empty();
  auto wanted = [&](const char* name) { return all || std::find(what.begin(), what.end(), name) != what.end(); };
  if (wanted("cost")) measureCost();
  if (wanted("latency")) measureLatency();
  if (wanted("underruns")) {
    int seconds = 180;
    const auto it = std::find(what.begin(), what.end(), "underruns");
    if (it != what.end() && it + 1 != what.end()) seconds = std::max(1, std::atoi((it + 1)->c_str()));
    measureUnderruns(seconds);
  }
  return 0;
}
