#include "zarno_render/song_sound.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "sound/audio_file.h"

namespace zarno::zarno_render {

std::unique_ptr<SongSound> SongSound::decode(const std::string& path, std::string* error) {
  std::unique_ptr<sound::AudioFile> file = sound::AudioFile::open(path, error);
  if (!file) return nullptr;
  const sound::SampleFormat format = file->format();
  // All of it is decoded first: the ring must hold the whole song, and its length decides the
  // default number of frames before the first one is rendered.
  // A 32-bit process holds the decoded song twice for a moment; an hour is far inside that.
  const size_t limit = size_t(kMaxSeconds) * size_t(format.sampleRate) * size_t(format.channels);
  const auto tooLong = [&] {
    if (error) *error = "the song is longer than " + std::to_string(kMaxSeconds / 60) + " minutes";
    return nullptr;
  };
  try {
    std::vector<float> samples;
    while (file->decode(samples)) {
      if (samples.size() > limit) return tooLong();
    }
    if (!file->damage().readError.empty()) {
      if (error) *error = "it " + sound::damageText(file->damage());
      return nullptr;
    }
    const size_t frames = samples.size() / size_t(format.channels);
    if (frames == 0) {
      if (error) *error = "the file decodes to no sound";
      return nullptr;
    }
    std::unique_ptr<SongSound> song(new SongSound(static_cast<int32_t>(frames)));
    song->ring_.reset(format);
    song->ring_.write(samples);
    song->damage_ = file->damage();
    return song;
  } catch (const std::bad_alloc&) {
    return tooLong();
  }
}

void SongSound::fillSoundArrays(double seconds) {
  const sound::RecordBuffers record{waveform_, spectrum_, &nCh_, &sRate_};
  const int64_t end = std::llround(seconds * format().sampleRate);
  filler_.fill(ring_, end, record);
  signals::copySoundData(signals::soundArrays(), {waveform_, spectrum_, nCh_}, true, true);
}

void SongSound::copyFrames(int64_t first, int64_t end, std::vector<float>& out) const {
  const size_t count = size_t(std::max<int64_t>(0, end - first));
  std::vector<float> left(count), right(count);
  ring_.read(end, left, right);
  const int channels = format().channels;
  out.resize(count * size_t(channels));
  for (size_t i = 0; i < count; ++i) {
    out[i * size_t(channels)] = left[i];
    if (channels == 2) out[i * 2 + 1] = right[i];
  }
}

}  // namespace zarno::zarno_render
