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
  // sound; damaged packets are skipped.
  bool decode(std::vector<float>& out);

  // Reads the file's embedded picture (kNone when it has none).
  static EmbeddedPicture embeddedPicture(const std::string& path);

 private:
  AudioFile() = default;
  struct Codec;
  std::unique_ptr<Codec> codec_;
  SampleFormat format_;
  SongTags tags_;
  double duration_ = 0;
};

// The title a playlist shows: "Artist - Title" from the tags, the title alone without an artist,
// else the file name without its directory.
std::string displayTitle(const std::string& path, const SongTags& tags);

}  // namespace zarno::sound
