// The host's sound as the plug-in meets it: the questions it asks, the commands it sends and the
// record it reads, for each source.
#include "host/host_audio.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host/private_servers.h"
#include "plugin_api/winamp_vis.h"

namespace zarno::host {
namespace {

using testing::waitFor;

// These tests drive the host's sound through the calls a plug-in makes. They first check how the
// command line and the settings file choose a source, then run HostAudio in its silent, file and
// capture modes, the last two against a private sound server. Record is the buffer set handed to
// fillRecord; its samples start at 7, so silent() holds only once zeros have been written over
// them.
struct Record {
  uint8_t waveform[2][sound::kRecordSamples];
  uint8_t spectrum[2][sound::kRecordSamples];
  int32_t nCh = 2, sRate = 110000;
  Record() {
    // Both channels lie in one block and a sample is one byte, so sizeof is also the element
    // count.
    std::fill(&waveform[0][0], &waveform[0][0] + sizeof waveform, uint8_t(7));
    std::fill(&spectrum[0][0], &spectrum[0][0] + sizeof spectrum, uint8_t(7));
  }
  // The result points into this Record, which must outlive its use.
  sound::RecordBuffers buffers() { return {waveform, spectrum, &nCh, &sRate}; }
  bool silent() const {
    auto zero = [](uint8_t b) { return b == 0; };
    return std::all_of(&waveform[0][0], &waveform[0][0] + sizeof waveform, zero) &&
           std::all_of(&spectrum[0][0], &spectrum[0][0] + sizeof spectrum, zero);
  }
};

// Only for answers that are a text pointer or 0. A list position such as -1 would be read as an
// address.
std::string answerText(intptr_t answer) { return answer ? reinterpret_cast<const char*>(answer) : "(null)"; }

TEST(AudioOptionsTest, PicksTheSoundOptionsAndLeavesTheRestToQt) {
  std::string error;
  // "offscreen" has no dash but must stay with -platform instead of becoming a song, while
  // "-odd.mp3" is a song because it follows "--".
  const auto options = parseAudioOptions({"zarno", "--audio", "mic", "a.flac", "-platform", "offscreen", "--list-audio-devices",
                                          "dir", "--", "-odd.mp3"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->source, "mic");
  EXPECT_TRUE(options->listDevices);
  EXPECT_EQ(options->songs, (std::vector<std::string>{"a.flac", "dir", "-odd.mp3"}));
  EXPECT_EQ(options->arguments, (std::vector<std::string>{"zarno", "-platform", "offscreen"}));
  EXPECT_EQ(parseAudioOptions({"zarno", "--audio=none"}, &error)->source, "none");
  EXPECT_FALSE(parseAudioOptions({"zarno", "--audio"}, &error));
  // Checked before the next parse, which is given the same error string.
  EXPECT_NE(error.find("--audio needs a source"), std::string::npos);
  EXPECT_FALSE(parseAudioOptions({"zarno", "--audio="}, &error));
}

TEST(AudioOptionsTest, TheChosenSourceIsKeptByName) {
  const std::string folder = testing::makeTemporaryDirectory("settings");
  const std::string file = folder + "/plugin.ini";
  {
    // The inner scope ends this store before another opens the same file, so the name has to
    // survive on disk.
    platform::IniStore settings(file);
    EXPECT_EQ(chooseAudioSource(std::nullopt, settings), "");
    EXPECT_EQ(chooseAudioSource(std::string("alsa_input.usb-mic"), settings), "alsa_input.usb-mic");
  }
  platform::IniStore later(file);
  EXPECT_EQ(chooseAudioSource(std::nullopt, later), "alsa_input.usb-mic");
  // "default" is kept as an empty name, the same result as when nothing was ever chosen.
  EXPECT_EQ(chooseAudioSource(std::string("default"), later), "");
  // The fallback "?" tells a missing key from one stored empty.
  EXPECT_EQ(platform::IniStore(file).getString("Zarno", "AudioSource", "?"), "");

  // A name the server does not have is refused, with the names it has; the kept one stays.
  const std::vector<AudioSource> available = {{"out.monitor", "Output", true}, {"mic", "Microphone", false}};
  EXPECT_EQ(chooseAudioSource(std::string("mic"), later, &available), "mic");
  std::string problem;
  EXPECT_EQ(chooseAudioSource(std::string("mice"), later, &available, &problem), std::nullopt);
  EXPECT_EQ(problem, "there is no sound source 'mice'; the sources are: default, none, out.monitor, mic "
                     "(see --list-audio-devices)");
  EXPECT_EQ(platform::IniStore(file).getString("Zarno", "AudioSource", "?"), "mic");
  // Neither name is in the available list, yet both are accepted. has_value() is the test because
  // "default" gives an empty string, which is not a refusal.
  for (const char* always : {"default", "none"}) {
    EXPECT_TRUE(chooseAudioSource(std::string(always), later, &available).has_value()) << always;
  }
  std::filesystem::remove_all(folder);
}

TEST(HostAudioTest, NoneIsTheSilenceOfAHostWithoutSound) {
  HostAudio audio(kNoAudio, {}, nullptr);
  EXPECT_EQ(audio.mode(), HostAudio::Mode::kSilence);
  audio.start();
  // Here even the list position is 0, whereas capture without a player answers -1.
  for (intptr_t question : {ZARNO_IPC_GETVERSION, ZARNO_IPC_GETLISTPOS, ZARNO_IPC_GETPLAYLISTFILE, ZARNO_IPC_GETPLAYLISTTITLE}) EXPECT_EQ(audio.answer(0, question), 0) << question;
  audio.command(ZARNO_COMMAND_NEXT_TRACK);
  Record record;
  audio.fillRecord(record.buffers());
  EXPECT_TRUE(record.silent());
  EXPECT_EQ(record.nCh, 2);  // the host's own values stay
  EXPECT_EQ(audio.status(), "");
}

class HostAudioServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application, which is not deleted here.
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  // A fatal failure in SetUp keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Makes a four-second stereo sine in the server's directory. `tags` goes into the shell command
  // unquoted, so it can carry several ffmpeg options.
  std::string makeSong(const std::string& name, int hz, const std::string& tags) {
    const std::string path = server_.directory() + "/" + name;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=" + std::to_string(hz) +
                                ":sample_rate=44100:duration=4\" -ac 2 " + tags + " \"" + path + "\"";
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  testing::PrivateSoundServer server_;
};

TEST_F(HostAudioServerTest, FilesAnswerThePlaylistQuestionsAndFollowTheKeys) {
  const std::string a = makeSong("a.flac", 1000, "-metadata artist=Alpha -metadata title=First");
  const std::string b = makeSong("b.mp3", 3000, "");
  // With an empty source name the songs decide: a list gives file mode, an empty list gives
  // capture.
  HostAudio audio("", {a, b}, nullptr);
  EXPECT_EQ(audio.mode(), HostAudio::Mode::kFiles);
  audio.start();
  EXPECT_GT(audio.answer(0, ZARNO_IPC_GETVERSION), ZARNO_PLAYLIST_FILE_VERSION);
  ASSERT_TRUE(waitFor([&] { return audio.answer(0, ZARNO_IPC_GETLISTPOS) == 0; }, 3));
  EXPECT_EQ(answerText(audio.answer(0, ZARNO_IPC_GETPLAYLISTFILE)), a);
  EXPECT_EQ(answerText(audio.answer(0, ZARNO_IPC_GETPLAYLISTTITLE)), "Alpha - First");
  // Without tags the title falls back to the file name.
  EXPECT_EQ(answerText(audio.answer(1, ZARNO_IPC_GETPLAYLISTTITLE)), "b.mp3");
  EXPECT_EQ(audio.answer(2, ZARNO_IPC_GETPLAYLISTFILE), 0);  // past the list: the question fails
  Record record;
  EXPECT_TRUE(waitFor([&] {
    audio.fillRecord(record.buffers());
    // The starting value 7 cannot pass this, so the peak must come from the 1000 Hz tone.
    return record.spectrum[0][25] > 100;
  }, 3));
  EXPECT_EQ(record.sRate, 44100);

  audio.command(ZARNO_COMMAND_NEXT_TRACK);  // next
  ASSERT_TRUE(waitFor([&] { return audio.answer(0, ZARNO_IPC_GETLISTPOS) == 1; }, 3));
  EXPECT_EQ(answerText(audio.answer(1, ZARNO_IPC_GETPLAYLISTFILE)), b);
  audio.command(ZARNO_COMMAND_PAUSE);  // pause
  EXPECT_TRUE(waitFor([&] {
    // Refilled on every poll, because the silence may follow the command with a delay.
    audio.fillRecord(record.buffers());
    return record.silent();
  }, 2));
  EXPECT_TRUE(audio.player()->paused());
  audio.command(ZARNO_COMMAND_PAUSE);
  audio.command(ZARNO_COMMAND_PREVIOUS_TRACK);  // previous
  EXPECT_TRUE(waitFor([&] { return audio.answer(0, ZARNO_IPC_GETLISTPOS) == 0; }, 3));
  audio.command(ZARNO_COMMAND_VOLUME_DOWN);
  audio.command(ZARNO_COMMAND_VOLUME_DOWN);
  audio.command(ZARNO_COMMAND_VOLUME_UP);
  // Two steps down and one up leave one step down, as in 100, 95, 90, 95.
  EXPECT_EQ(audio.player()->volumePercent(), 95);
}

TEST_F(HostAudioServerTest, CaptureWithoutAMediaPlayerAsksNoPlaylistQuestions) {
  // A bus of its own keeps media players on the user's session out of the test.
  testing::PrivateSessionBus bus;
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("host-audio"));
  std::vector<std::string> lines;
  // Guards `lines`, so the callback may run on another thread.
  std::mutex mutex;
  {
    // The scope destroys audio before its bus connection is closed and the lines are counted.
    HostAudio audio("", {}, [&](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }, connection);
    EXPECT_EQ(audio.mode(), HostAudio::Mode::kCapture);
    audio.start();
    ASSERT_TRUE(waitFor([&] { return audio.status().empty(); }, 5));
    // Lets pending D-Bus events arrive before the playlist questions are asked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(audio.answer(0, ZARNO_IPC_GETLISTPOS), -1);
    EXPECT_EQ(audio.answer(0, ZARNO_IPC_GETPLAYLISTFILE), 0);
    server_.stop();
    EXPECT_TRUE(waitFor([&] { return audio.status() == "no sound"; }, 3));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("host-audio"));
  std::lock_guard lock(mutex);
  // Exactly one line for the start and one for the loss; a repeated report would fail here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "sound: recording from @DEFAULT_MONITOR@");
  // rfind from position 0 tests the prefix only, leaving the reason after the colon free.
  EXPECT_EQ(lines[1].rfind("sound: no sound from @DEFAULT_MONITOR@: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("(the picture goes on in silence)"), std::string::npos);
}

}  // namespace
}  // namespace zarno::host
