// Capture and file playback against a private PulseAudio server: what plays into its null
// output must come out of the record, and losing the server must cost nothing but sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/file_player.h"
#include "host/private_servers.h"
#include "host/pulse_capture.h"
#include "signals/sound_arrays.h"
#include "sound/sound_record.h"

namespace zarno::host {
namespace {

using testing::PrivateSoundServer;
using testing::spawn;
using testing::terminate;
using testing::waitFor;

struct Record {
  uint8_t waveform[2][sound::kRecordSamples] = {};
  uint8_t spectrum[2][sound::kRecordSamples] = {};
  int32_t nCh = 0, sRate = 0;
  sound::RecordBuffers buffers() { return {waveform, spectrum, &nCh, &sRate}; }
  int peakBand() const { return int(std::max_element(spectrum[0], spectrum[0] + sound::kRecordSamples) - spectrum[0]); }
  uint8_t peak() const { return spectrum[0][peakBand()]; }
  bool silent() const {
    return std::all_of(&waveform[0][0], &waveform[0][0] + sizeof waveform, [](uint8_t b) { return b == 0; }) &&
           std::all_of(&spectrum[0][0], &spectrum[0][0] + sizeof spectrum, [](uint8_t b) { return b == 0; });
  }
  // Sign changes of the left waveform.
  int crossings() const {
    int count = 0;
    for (int i = 1; i < sound::kRecordSamples; ++i) count += (int8_t(waveform[0][i - 1]) < 0) != (int8_t(waveform[0][i]) < 0);
    return count;
  }
};

int bandHolding(double hz, int32_t rate) { return int(std::lround(hz * sound::kFftSize / rate)) - 1; }

class PulseSoundTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // A song made by FFmpeg: a tone with tags.
  std::string makeSong(const std::string& name, int hz, double seconds, const std::string& tags) {
    const std::string path = server_.directory() + "/" + name;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=" + std::to_string(hz) +
                                ":sample_rate=44100:duration=" + std::to_string(seconds) + "\" -ac 2 " + tags + " \"" + path + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  PrivateSoundServer server_;
};

TEST_F(PulseSoundTest, ListsMonitorsFirst) {
  std::string error;
  const auto sources = listAudioSources(&error);
  ASSERT_TRUE(sources) << error;
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[0].name, "zarno_test.monitor");
  EXPECT_TRUE((*sources)[0].monitor);
  EXPECT_FALSE((*sources)[0].description.empty());
  EXPECT_EQ((*sources)[1].name, "zarno_mic");
  EXPECT_FALSE((*sources)[1].monitor);

  server_.stop();
  EXPECT_FALSE(listAudioSources(&error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PulseSoundTest, CapturesWhatTheDesktopPlaysAndSurvivesTheServer) {
  PulseCapture capture;
  capture.start();
  ASSERT_TRUE(waitFor([&] { return capture.status().empty(); }, 5)) << capture.status();
  EXPECT_EQ(capture.ring().format().sampleRate, 48000);

  const std::string tone = makeSong("tone.wav", 1000, 5, "-af volume=4");  // amplitude 0.5
  pid_t player = spawn({"paplay", tone});
  sound::RecordFiller filler;
  Record record;
  // 576 samples at 48 kHz hold 12 periods of 1 kHz: 24 sign changes, once the whole window
  // holds the tone (a slow run can first catch its onset, with silence in front).
  EXPECT_TRUE(waitFor([&] {
    filler.fillLatest(capture.ring(), record.buffers());
    return record.peakBand() == bandHolding(1000, 48000) && record.peak() > 150 && std::abs(record.crossings() - 24) <= 2;
  }, 5));
  EXPECT_EQ(record.nCh, 2);
  EXPECT_EQ(record.sRate, 48000);
  EXPECT_NEAR(record.crossings(), 24, 2);
  EXPECT_GT(*std::max_element(record.waveform[0], record.waveform[0] + sound::kRecordSamples, [](uint8_t a, uint8_t b) {
    return int8_t(a) < int8_t(b);
  }), 32);

  // Silence from the output is silence in the benes: snd 128, vol 0.
  terminate(player);
  EXPECT_TRUE(waitFor([&] {
    filler.fillLatest(capture.ring(), record.buffers());
    return record.silent();
  }, 3));
  signals::SoundArrays arrays{};
  signals::copySoundData(arrays, {record.waveform, record.spectrum, record.nCh}, true, true);
  EXPECT_EQ(arrays.waveform[100][0], 128);
  EXPECT_EQ(arrays.volume[100], 0);

  // The server goes: silence and a reason; it comes back: found again.
  server_.stop();
  EXPECT_TRUE(waitFor([&] { return !capture.status().empty(); }, 3));
  EXPECT_NE(capture.status().find("no sound from @DEFAULT_MONITOR@"), std::string::npos) << capture.status();
  filler.fillLatest(capture.ring(), record.buffers());
  EXPECT_TRUE(record.silent());
  ASSERT_TRUE(server_.start());
  EXPECT_TRUE(waitFor([&] { return capture.status().empty(); }, 5)) << capture.status();
}

TEST_F(PulseSoundTest, ASourceThatDoesNotExistIsSilenceWithAReason) {
  std::string reported;
  std::mutex mutex;
  PulseCapture capture("no_such_source", [&](const std::string& status) {
    std::lock_guard lock(mutex);
    reported = status;
  });
  capture.start();
  EXPECT_TRUE(waitFor([&] { return capture.status().find("no sound from no_such_source: ") == 0; }, 5)) << capture.status();
  std::lock_guard lock(mutex);
  EXPECT_EQ(reported, capture.status());
}

TEST_F(PulseSoundTest, PlaysThePlaylistAndFeedsTheRecordFromWhatIsHeard) {
  const std::string a = makeSong("a.flac", 1000, 3, "-metadata artist=Alpha -metadata title=First");
  const std::string b = makeSong("b.mp3", 3000, 2, "");
  FilePlayer player({a, b});
  EXPECT_EQ(player.title(1), "b.mp3");  // asked before it plays
  player.start();

  // What the output plays, recorded from its monitor: an independent witness of the playback.
  PulseCapture witness;
  witness.start();
  sound::RecordFiller filler, witnessFiller;
  Record record, heard;
  ASSERT_TRUE(waitFor([&] {
    player.fillRecord(filler, record.buffers());
    return record.peakBand() == bandHolding(1000, 44100) && record.peak() > 150;
  }, 5));
  EXPECT_EQ(player.position(), 0);
  EXPECT_EQ(player.file(0), a);
  EXPECT_EQ(player.title(0), "Alpha - First");
  EXPECT_EQ(record.sRate, 44100);
  EXPECT_TRUE(waitFor([&] {
    witnessFiller.fillLatest(witness.ring(), heard.buffers());
    return heard.peakBand() == bandHolding(1000, 48000);
  }, 3));

  // Volume goes to the server's stream.
  player.volumeDown();
  EXPECT_EQ(player.volumePercent(), 95);
  EXPECT_TRUE(waitFor([&] {
    return std::system("pactl list sink-inputs | grep -q 'Volume: .* 95% '") == 0;
  }, 3));

  // Pause: the record falls silent.
  player.togglePause();
  EXPECT_TRUE(waitFor([&] {
    player.fillRecord(filler, record.buffers());
    return record.silent();
  }, 2));
  player.togglePause();

  player.next();
  EXPECT_TRUE(waitFor([&] { return player.position() == 1; }, 3));
  EXPECT_EQ(player.file(player.position()), b);
  EXPECT_TRUE(waitFor([&] {
    player.fillRecord(filler, record.buffers());
    return record.peakBand() == bandHolding(3000, 44100);
  }, 3));

  // The last song ends the playlist: the sound stops, the answers say so.
  EXPECT_TRUE(waitFor([&] { return player.finished(); }, 5));
  EXPECT_EQ(player.position(), -1);
  player.fillRecord(filler, record.buffers());
  EXPECT_TRUE(record.silent());
  EXPECT_EQ(player.file(-1), "");
  // Pause after the end plays from the start again.
  player.togglePause();
  EXPECT_TRUE(waitFor([&] { return player.position() == 0; }, 3));
  player.previous();  // from the first entry: the first entry again
  EXPECT_TRUE(waitFor([&] {
    player.fillRecord(filler, record.buffers());
    return player.position() == 0 && record.peakBand() == bandHolding(1000, 44100);
  }, 3));
}

TEST_F(PulseSoundTest, SongsThatCannotBePlayedAreReportedAndSkipped) {
  const std::string bad = server_.directory() + "/broken.mp3";
  std::ofstream(bad) << "no sound here";
  const std::string good = makeSong("good.wav", 1000, 1, "");
  std::vector<std::string> lines;
  std::mutex mutex;
  FilePlayer player({bad, good}, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  player.start();
  EXPECT_TRUE(waitFor([&] { return player.position() == 1; }, 3));
  EXPECT_TRUE(waitFor([&] { return player.finished(); }, 4));
  std::lock_guard lock(mutex);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("cannot play " + bad + ": ", 0), 0u) << lines[0];
  EXPECT_EQ(lines.back(), "end of the playlist");
}

// Previous goes back past a song that cannot be played, to the one before it.
TEST_F(PulseSoundTest, PreviousGoesBackPastABrokenSong) {
  const std::string first = makeSong("first.wav", 1000, 30, "");
  const std::string bad = server_.directory() + "/broken.mp3";
  std::ofstream(bad) << "no sound here";
  const std::string last = makeSong("last.wav", 3000, 30, "");
  FilePlayer player({first, bad, last});
  player.start();
  sound::RecordFiller filler;
  Record record;
  ASSERT_TRUE(waitFor([&] { return player.position() == 0; }, 5));
  player.next();
  ASSERT_TRUE(waitFor([&] { return player.position() == 2; }, 5));
  player.previous();
  EXPECT_TRUE(waitFor([&] {
    player.fillRecord(filler, record.buffers());
    return player.position() == 0 && record.peakBand() == bandHolding(1000, 44100);
  }, 5)) << "at entry " << player.position();
  // From the first entry, previous plays it again; next passes the broken one forwards.
  player.next();
  EXPECT_TRUE(waitFor([&] { return player.position() == 2; }, 5));
}

// A song whose server goes away mid-song goes on from where it was heard when the server is back.
TEST_F(PulseSoundTest, ASongResumesWhereItWasAfterTheServerComesBack) {
  // 1 kHz for the first three seconds, 3 kHz after.
  const std::string song = server_.directory() + "/steps.wav";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                              "\"aevalsrc=0.5*sin(2*PI*if(lt(t\\,3)\\,1000\\,3000)*t):s=44100:d=30\" -ac 2 \"" +
                              song + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  FilePlayer player({song});
  player.start();
  sound::RecordFiller filler;
  Record record;
  const auto hearing = [&](int hz) {
    player.fillRecord(filler, record.buffers());
    return record.peakBand() == bandHolding(hz, 44100) && record.peak() > 100;
  };
  ASSERT_TRUE(waitFor([&] { return hearing(1000); }, 5));
  ASSERT_TRUE(waitFor([&] { return hearing(3000); }, 8));
  server_.stop();
  EXPECT_TRUE(waitFor([&] { return !player.status().empty(); }, 5));
  ASSERT_TRUE(server_.start());
  // Back from the start the song would be heard at 1 kHz for three seconds first.
  ASSERT_TRUE(waitFor([&] { return player.status().empty() && (hearing(3000) || hearing(1000)); }, 10))
      << "status '" << player.status() << "', peak band " << record.peakBand() << " at " << int(record.peak());
  EXPECT_TRUE(hearing(3000)) << "peak band " << record.peakBand();
  EXPECT_EQ(player.position(), 0);
}

}  // namespace
}  // namespace zarno::host
