#pragma once
// Decoding a song file with FFmpeg (every format it reads: MP3, FLAC, Ogg, Opus, WAV, ...) into
// float frames, with the tags a playlist shows and the picture embedded in the tags.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/sample_ring.h"

namespace zarno::sound {

struct SongTags {
  std::string artist;
  std::string title;
};

// The picture a song carries in its tags, as stored (JPEG, PNG or BMP bytes).
struct EmbeddedPicture {
  enum class Kind { kNone, kJpeg, kPng, kBmp, kOther };
  Kind kind = Kind::kNone;
  std::vector<uint8_t> bytes;
};

// What a song's decoding met besides sound.
struct DecodeDamage {
  // Stretches the file should hold but does not (damaged packets the decoder skipped, or data
  // the demuxer lost): decode fills each with silence, so what follows stays at its time.
  int gaps = 0;
  double firstGapSeconds = 0;  // where the first one starts
  double silentSeconds = 0;    // how much silence stands in their place
  // How much shorter the sound came out than the file says it lasts (a file cut short, or lost
  // data whose time no timestamp kept), once decoded to its end; 0 when it did not.
  double shortBySeconds = 0;
  double declaredSeconds = 0;
  // Why reading the file stopped before its end (an input/output error), and where; empty when
  // it was read to its end.
  std::string readError;
  double readErrorSeconds = 0;

  bool any() const { return gaps > 0 || shortBySeconds > 0 || !readError.empty(); }
};

class AudioFile {
 public:
  // Nothing, with a one-line reason in `error`, when the file cannot be opened or holds no sound
  // FFmpeg can decode.
  static std::unique_ptr<AudioFile> open(const std::string& path, std::string* error = nullptr);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Mono stays mono; every other layout is mixed down to stereo. The rate is the file's.
  SampleFormat format() const { return format_; }
  const SongTags& tags() const { return tags_; }
  // Seconds, or 0 when the file does not say.
  double duration() const { return duration_; }

  // Appends the next decoded frames (interleaved floats, -1..1) to `out`. False at the end of the
  // sound, or where reading failed (damage().readError then says why). Damaged packets are
  // skipped, their time filled with silence.
  bool decode(std::vector<float>& out);
  const DecodeDamage& damage() const { return damage_; }

  // Reads the file's embedded picture (kNone when it has none).
  static EmbeddedPicture embeddedPicture(const std::string& path);

 private:
  AudioFile() = default;
  struct Codec;
  std::unique_ptr<Codec> codec_;
  // Appends the frame just received (after the silence of a gap before it); false when it gave
  // no sound.
  bool appendFrame(std::vector<float>& out);
  // Appends silence up to where a frame of the stream starts when the file skipped a stretch.
  void fillGapBefore(int64_t frameStart, std::vector<float>& out);
  // At the end: whether the sound came out shorter than the file says.
  void noteShortfall();

  SampleFormat format_;
  SongTags tags_;
  double duration_ = 0;
  int64_t framesOut_ = 0;     // sample frames handed out so far, silence included
  int64_t firstFrameAt_ = 0;  // the stream time of the first frame, in sample frames
  bool timed_ = false;        // firstFrameAt_ is known
  DecodeDamage damage_;
};

// One sentence of what decoding met, without its subject and full stop, for a message about the
// song: "is damaged from 2.98 s on: 0.41 s of silence stand in for what it lost", "comes out
// 3.02 s shorter than the 6.00 s it says it lasts", "breaks off at 12.34 s (Input/output
// error)"; the parts joined by ", and ". Empty when there was no damage.
std::string damageText(const DecodeDamage& damage);

// The title a playlist shows: "Artist - Title" from the tags, the title alone without an artist,
// else the file name without its directory.
std::string displayTitle(const std::string& path, const SongTags& tags);

}  // namespace zarno::sound
