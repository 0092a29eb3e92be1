/*
 * Makes small songs with the ffmpeg command, then opens, decodes and inspects them through the
 * sound code. The songs live in one temporary folder, created before the first test of the suite
 * and removed after the last, and a song already there is used again. Decoding follows one path
 * throughout: open a path, call decode until it returns false, then look at the samples, the tags
 * or the damage report. Further tests cover files that must be refused, pictures embedded in tags
 * and the building of playlists. The ffmpeg tool has to be on the search path with the encoders
 * named here.
 */
#include "sound/audio_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/source_images.h"
#include "sound/embedded_picture.h"
#include "sound/playlist.h"
#include "sound/sound_record.h"

namespace zarno::sound {
namespace {

namespace fs = std::filesystem;

// Songs made by FFmpeg's command-line tool, an encoder independent of our decoding path: two
// seconds of a 1 kHz tone, tagged.
class AudioFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = fs::temp_directory_path().string() + "/zarno-audio.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the final
    // name is known only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up cannot end the run with
    // an exception.
    fs::remove_all(folder_, ignored);
  }

  // Makes `name` from a tone with the given ffmpeg output options; the path.
  static std::string makeSong(const std::string& name, const std::string& options, int rate = 44100) {
    const std::string path = folder_ + "/" + name;
    // Only the name is compared, not the options. Tests that share a name, as with tone.flac and
    // plain.mp3, must therefore ask for the same options, or the result would depend on which runs
    // first.
    if (!fs::exists(path)) {
      const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=1000:sample_rate=" +
                                  std::to_string(rate) + ":duration=2\" " + options + " \"" + path + "\"";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return path;
  }

  static std::string folder_;
};
std::string AudioFileTest::folder_;

const char* const kTags = "-metadata artist=\"The Testers\" -metadata title=\"One Kilohertz\"";

TEST_F(AudioFileTest, DecodesEveryCommonFormatToItsToneAndTags) {
  struct Case { const char* name; std::string options; int channels; };
  // The number is the channel count expected after decoding, not the one stored in the file: the
  // six-channel song has to arrive as two.
  const Case cases[] = {
      {"tone.flac", std::string("-ac 2 ") + kTags, 2},
      {"tone.mp3", std::string("-ac 2 -b:a 192k ") + kTags, 2},
      {"tone.wav", std::string("-ac 1 ") + kTags, 1},
      {"tone.ogg", std::string("-ac 2 -c:a libvorbis ") + kTags, 2},
      {"tone.opus", std::string("-ac 2 -c:a libopus ") + kTags, 2},
      {"tone6.flac", std::string("-af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" ") + kTags, 2},  // mixed down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = makeSong(c.name, c.options);
    std::string error;
    std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->format().channels, c.channels);
    const int32_t rate = file->format().sampleRate;
    EXPECT_EQ(rate, std::string(c.name) == "tone.opus" ? 48000 : 44100);  // Opus always decodes at 48 kHz
    EXPECT_EQ(file->tags().artist, "The Testers");
    EXPECT_EQ(file->tags().title, "One Kilohertz");
    // Lossy encoders may pad the sound at its ends, so the length is not compared exactly.
    EXPECT_NEAR(file->duration(), 2.0, 0.1);
    std::vector<float> samples;
    // decode appends to the vector, so the whole song gathers there while the loop body stays
    // empty.
    while (file->decode(samples)) {
    }
    // The samples are interleaved, one per channel in turn, so a frame is as many values as there
    // are channels.
    const size_t frames = samples.size() / size_t(c.channels);
    EXPECT_NEAR(double(frames) / rate, 2.0, 0.1);
    EXPECT_FALSE(file->decode(samples));  // the end stays the end

    // A window from the middle has its peak at 1 kHz in every channel.
    std::vector<float> left(kFftSize), right(kFftSize);
    for (size_t f = 0; f < size_t(kFftSize); ++f) {
      left[f] = samples[(frames / 2 + f) * size_t(c.channels)];
      // Takes the last channel. With one channel the offset is 0, and the right side repeats the
      // left.
      right[f] = samples[(frames / 2 + f) * size_t(c.channels) + size_t(c.channels - 1)];
    }
    uint8_t waveform[2][kRecordSamples], spectrum[2][kRecordSamples];
    int32_t nCh = 0, sRate = 0;
    RecordFiller filler;
    filler.fill(left, right, file->format(), {waveform, spectrum, &nCh, &sRate});
    // The nearest FFT bin to 1 kHz, less one because band 0 stands for bin 1; the bin at 0 Hz has
    // no band.
    const int band = int(std::lround(1000.0 * kFftSize / rate)) - 1;
    for (int channel = 0; channel < 2; ++channel)
      EXPECT_EQ(std::max_element(spectrum[channel], spectrum[channel] + kRecordSamples) - spectrum[channel], band);
  }
}

// Every frame of a file, decoded.
std::vector<float> decodeAll(AudioFile& file) {
  std::vector<float> samples;
  while (file.decode(samples)) {
  }
  return samples;
}

// A song damaged in its middle keeps its length and its timing where its timestamps tell what
// was lost: the stretch is silence, the sound after it is where it was. Either way the damage is
// told, and so is a song cut short.
TEST_F(AudioFileTest, ADamagedStretchBecomesSilenceAtItsTimeAndIsTold) {
  struct Case {
    const char* format;
    bool timestamped;  // MP3 packets carry no time of their own: a lost stretch shortens the song
    bool headerLength;  // the length is in the header, not taken from the file's last packet
  };
  // The two flags choose the checks. A length in the header lets a file cut in half be recognised
  // as short; timestamps let a lost stretch be filled with silence. MP3 has only the first, FLAC
  // has both, and the other three have only the second.
  const Case cases[] = {
      {"flac", true, true}, {"mp3", false, true}, {"ogg", true, false}, {"opus", true, false}, {"m4a", true, false}};
  for (const auto& [format, timestamped, headerLength] : cases) {
    SCOPED_TRACE(format);
    // Six seconds of a rising tone: a sound shifted in time is another sound.
    const std::string clean = folder_ + "/chirp." + format;
    // The phase (300 + 40t)t gives a pitch of 300 + 80t Hz, rising from 300 to 780 over the six
    // seconds. A shift in time therefore changes the pitch heard at a given moment, which a steady
    // tone would hide.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(300+40*t)*t)':"
                                "s=48000:d=6\" -ac 2 \"" + clean + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(clean, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Overwrites 3000 bytes from the middle on with a fixed pattern. The file keeps its size, and
    // its first half is untouched.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = char(i * 37);
    const std::string damaged = folder_ + "/damaged." + format;
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the file is opened below.
    std::ofstream(damaged, std::ios::binary) << bytes;

    std::unique_ptr<AudioFile> whole = AudioFile::open(clean);
    std::unique_ptr<AudioFile> broken = AudioFile::open(damaged);
    ASSERT_TRUE(whole && broken);
    const std::vector<float> good = decodeAll(*whole);
    const std::vector<float> bad = decodeAll(*broken);
    // The undamaged song is the control: a decoder that reports damage everywhere would fail here.
    EXPECT_FALSE(whole->damage().any());
    const DecodeDamage& damage = broken->damage();
    // The bytes can all be read and are merely wrong, so this must not count as a read error.
    EXPECT_TRUE(damage.readError.empty()) << damage.readError;
    const double rate = broken->format().sampleRate;
    if (headerLength) {
      // Cut short, as a download that stopped halfway.
      const std::string cutPath = folder_ + "/cut." + format;
      // Ends just before the overwritten bytes, so this copy is short but otherwise undamaged.
      std::ofstream(cutPath, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
      std::unique_ptr<AudioFile> cut = AudioFile::open(cutPath);
      ASSERT_TRUE(cut);
      decodeAll(*cut);
      // Half the bytes of a six-second song leave about three seconds missing. The tolerance is
      // wide because bytes and time do not run evenly together.
      EXPECT_NEAR(cut->damage().shortBySeconds, 3.0, 0.6);
    }
    if (!timestamped) {
      // Without timestamps the gap cannot be placed, so it shows only as a song shorter than the
      // six seconds declared.
      EXPECT_GT(damage.shortBySeconds, 0.2);
      EXPECT_NEAR(damage.declaredSeconds, 6.0, 0.1);
      continue;
    }
    EXPECT_GE(damage.gaps, 1);
    EXPECT_GT(damage.silentSeconds, 0.0);
    EXPECT_EQ(damage.shortBySeconds, 0.0);
    // The damage starts at the middle byte, which lies near the third second.
    EXPECT_NEAR(damage.firstGapSeconds, 3.0, 1.0);
    // Halved because both songs are stereo: the vectors count samples, not frames.
    EXPECT_NEAR(double(bad.size()) / 2 / rate, double(good.size()) / 2 / rate, 0.05) << "as long as the whole song";
    // Well after the damage the sound is what it is in the whole song at that time.
    const size_t at = size_t(5.0 * rate) * 2;
    // Both vectors must reach past the stretch compared below, or the loop would read beyond their
    // end.
    ASSERT_LT(at + 400, std::min(good.size(), bad.size()));
    // Compares 200 stereo frames starting five seconds in. The small tolerance allows for decoders
    // whose state still differs a little after the damage.
    for (size_t i = at; i < at + 400; ++i) ASSERT_NEAR(bad[i], good[i], 0.05) << i;
  }
}

TEST_F(AudioFileTest, RefusesWhatIsNoSoundWithAReason) {
  const std::string text = folder_ + "/notes.mp3";
  std::ofstream(text) << "not a song at all\n";
  // A PNG image under a sound file's name, so the refusal has to come from the content. The output
  // format is named in the command because the ending would mislead ffmpeg.
  const std::string picture = folder_ + "/picture.flac";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=red:s=16x16 -frames:v 1 -f image2 -c:v png \"" +
                         picture + "\"").c_str()), 0);
  // A pipe would wait for a writer: it is refused before anything opens it.
  const std::string pipe = folder_ + "/pipe.wav";
  ::mkfifo(pipe.c_str(), 0600);
  // Covers text, a picture, a missing file, a folder and a named pipe. All must fail with a
  // message that starts with the path and goes on to a reason.
  for (const std::string& path : {text, picture, folder_ + "/missing.ogg", folder_, pipe}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(AudioFile::open(path, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), path.size() + 2);
  }
  // A name FFmpeg would take for a protocol is still a file name.
  EXPECT_FALSE(AudioFile::open("pipe:0"));
  // The file name itself looks like an FFmpeg protocol prefix, yet the file exists and has to
  // open.
  const std::string odd = folder_ + "/concat:tone.flac";
  // makeSong creates the source if no earlier test has, so this test also works when run alone.
  fs::copy_file(makeSong("tone.flac", std::string("-ac 2 ") + kTags), odd, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(AudioFile::open(odd));
}

TEST_F(AudioFileTest, TitlesComeFromTheTagsElseTheFileName) {
  const std::string bare = makeSong("Untagged Song.wav", "-ac 2");
  std::unique_ptr<AudioFile> file = AudioFile::open(bare);
  ASSERT_TRUE(file);
  // With no tags the title is the file name with its ending but without the folder.
  EXPECT_EQ(displayTitle(bare, file->tags()), "Untagged Song.wav");
  struct Case { const char* path; SongTags tags; const char* expected; };
  // An artist alone is not enough: without a title the file name is used, while a title alone
  // stands without a dash.
  const Case cases[] = {
      {"/m/a.flac", {"Artist", "Title"}, "Artist - Title"},
      {"/m/a.flac", {"", "Title"}, "Title"},
      {"/m/a.flac", {"Artist", ""}, "a.flac"},
      {"b.mp3", {}, "b.mp3"},
  };
  for (const Case& c : cases) EXPECT_EQ(displayTitle(c.path, c.tags), c.expected);
}

TEST_F(AudioFileTest, FindsThePictureEmbeddedInTheTags) {
  const std::string song = makeSong("plain.mp3", "-ac 2");
  const std::string cover = folder_ + "/cover-source.jpg";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=blue:s=64x48 -frames:v 1 \"" + cover + "\"").c_str()), 0);
  const std::string withCover = folder_ + "/covered.mp3";
  // Copies both streams unchanged and marks the picture as attached, which stores it in the ID3
  // tag as cover art.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i \"" + song + "\" -i \"" + cover +
                         "\" -map 0 -map 1 -c copy -id3v2_version 3 -disposition:v attached_pic \"" + withCover + "\"").c_str()), 0);
  const EmbeddedPicture picture = AudioFile::embeddedPicture(withCover);
  EXPECT_EQ(picture.kind, EmbeddedPicture::Kind::kJpeg);
  // Checked first, since the next two lines index the bytes. 0xFF 0xD8 is the marker that begins a
  // JPEG.
  ASSERT_GE(picture.bytes.size(), 2u);
  EXPECT_EQ(picture.bytes[0], 0xFF);
  EXPECT_EQ(picture.bytes[1], 0xD8);
  EXPECT_EQ(AudioFile::embeddedPicture(song).kind, EmbeddedPicture::Kind::kNone);
  // A missing file gives the same answer as a song without a picture, so callers cannot tell the
  // two apart by kind.
  EXPECT_EQ(AudioFile::embeddedPicture(folder_ + "/missing.mp3").kind, EmbeddedPicture::Kind::kNone);
  // The song itself still plays.
  EXPECT_TRUE(AudioFile::open(withCover));
}

TEST_F(AudioFileTest, EmbeddedPicturesBecomeSourcePicturesUnderTheSameLimits) {
  const std::string song = makeSong("plain.mp3", "-ac 2");
  struct Case { const char* name; const char* codec; EmbeddedPicture::Kind kind; };
  const Case cases[] = {{"jpeg-cover.mp3", "mjpeg", EmbeddedPicture::Kind::kJpeg},
                        {"png-cover.mp3", "png", EmbeddedPicture::Kind::kPng}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string covered = folder_ + "/" + c.name;
    const std::string picture = covered + (c.kind == EmbeddedPicture::Kind::kJpeg ? ".jpg" : ".png");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v " +
                           std::string(c.codec) + " \"" + picture + "\"").c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i \"" + song + "\" -i \"" + picture +
                           "\" -map 0 -map 1 -c copy -id3v2_version 3 -disposition:v attached_pic \"" + covered + "\"").c_str()), 0);
    EXPECT_EQ(AudioFile::embeddedPicture(covered).kind, c.kind);
    // Without a limit the picture keeps its size; the 256 limit decodes a JPEG at half size first.
    const std::optional<media::PackedBitmap> full = readEmbeddedPicture(covered, media::kUnlimited);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 320);
    EXPECT_EQ(full->height(), 240);
    const std::optional<media::PackedBitmap> limited = readEmbeddedPicture(covered, media::kScaledPictureSize);
    ASSERT_TRUE(limited);
    // Only the JPEG shrinks, from 320 to 160. The PNG comes back at its full width, so this limit
    // does not promise a picture of at most 256.
    EXPECT_EQ(limited->width(), c.kind == EmbeddedPicture::Kind::kJpeg ? 160 : 320);

    int changes = 0;
    // The callback counts changes by reference, so the counter is declared first and outlives the
    // images.
    media::SourceImages images([&] { ++changes; });
    ASSERT_TRUE(images.loadSourceBitmap(*limited));
    // Loading brings either size, 160 or 320 wide, to the same 256 by 256 picture with 8 bits per
    // pixel, and reports one change.
    EXPECT_EQ(images.sourceImage().width(), 256);
    EXPECT_EQ(images.sourceImage().height(), 256);
    EXPECT_EQ(images.sourceImage().bitsPerPixel(), 8);
    EXPECT_EQ(changes, 1);
  }
  EXPECT_FALSE(readEmbeddedPicture(song, media::kUnlimited));
  EXPECT_FALSE(readEmbeddedPicture(folder_ + "/missing.mp3", media::kUnlimited));
}

TEST_F(AudioFileTest, PlaylistsTakeFilesAsGivenAndFoldersInNameOrder) {
  const std::string root = folder_ + "/music";
  fs::create_directories(root + "/b album");
  fs::create_directories(root + "/empty");
  for (const char* name : {"/C.mp3", "/a.flac", "/b album/02.ogg", "/b album/01.OGG", "/cover.jpg", "/notes.txt"})
    std::ofstream(root + name) << "x";
  std::vector<std::string> problems;
  // notes.txt is named directly and also lies in the folder. Named directly it is taken whatever
  // its ending; found in the folder it is left out, as cover.jpg is.
  const std::vector<std::string> list = buildPlaylist({root + "/notes.txt", root, folder_ + "/nothing-here"}, &problems);
  // Names are ordered without regard to case, so C.mp3 comes after a.flac and the folder "b
  // album", whose files take the folder's place in the order. The ending .OGG counts like .ogg.
  const std::vector<std::string> expected = {root + "/notes.txt", root + "/a.flac", root + "/b album/01.OGG",
                                             root + "/b album/02.ogg", root + "/C.mp3"};
  EXPECT_EQ(list, expected);
  // Only the missing path is a problem. The empty folder and the files passed over are not
  // reported, and the rest of the list is still built.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], folder_ + "/nothing-here: No such file or directory");
  // The problem list is optional, and no input gives an empty playlist.
  EXPECT_TRUE(buildPlaylist({}).empty());
}

}  // namespace
}  // namespace zarno::sound
