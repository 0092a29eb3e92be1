#pragma once
// Music videos through FFmpeg's libraries: palettised frames turned to colour, scaled and
// encoded, with the song's sound beside them in one file. MP4 holds H.264 and AAC, WebM VP9 and
// Opus, Matroska FFV1 and FLAC (both lossless). Frame k is shown at k / fps; the sound starts
// with frame 0.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace zarno::media {

enum class VideoContainer { Mp4, Webm, Mkv };

// The container `path` names by its extension (.mp4, .webm, .mkv, any letter case), if any.
std::optional<VideoContainer> videoContainerOf(const std::string& path);

// Empty when this machine's FFmpeg has the container's encoders; else a message that names the
// missing ones and those that exist.
std::string missingVideoEncoders(VideoContainer container);

struct VideoSettings {
  int32_t width = 0;        // the frames given to writeFrame
  int32_t height = 0;
  int32_t outputWidth = 0;  // the video's picture (nearest neighbour scaling from the frames)
  int32_t outputHeight = 0;
  int32_t fps = 30;
  int32_t audioChannels = 0;  // 1 or 2; 0 writes no sound track
  int32_t audioRate = 0;
};

class VideoWriter {
 public:
  VideoWriter() = default;
  // A video not closed is abandoned: the earlier file of its name stays as it was.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Finds the encoders, then creates the file (beside its name until close) and writes the
  // headers. False with error() when anything is missing or fails.
  bool open(const std::string& path, VideoContainer container, const VideoSettings& settings);
  // One frame: `palette` as 0x00RRGGBB, `indices` width × height bytes top down. Frames and
  // sound are converted and encoded on a thread of the writer's while the caller renders the
  // next frame; a failure there is reported by the next call.
  bool writeFrame(std::span<const uint32_t, 256> palette, std::span<const uint8_t> indices);
  // The sound that plays from the end of the sound given so far: interleaved floats (-1..1) of
  // the opened channel count and rate.
  bool writeAudio(std::span<const float> interleaved);
  // Flushes the encoders, writes the trailer and puts the file in place.
  bool close();
  const std::string& error() const { return error_; }

  // Seconds spent converting frames to the encoder's picture format, and encoding (and
  // writing) pictures and sound, so far.
  double conversionSeconds() const { return conversionSeconds_; }
  double videoEncodingSeconds() const { return videoSeconds_; }
  double audioEncodingSeconds() const { return audioSeconds_; }

 private:
  struct Job {
    bool frame = false;
    std::array<uint32_t, 256> palette{};
    std::vector<uint8_t> indices;
    std::vector<float> sound;
  };
  bool queue(Job job);
  void work();
  // Lets the thread finish what is queued and ends it.
  void stopWorker();
  bool convertAndEncode(const Job& job);
  bool encodeAudio(std::span<const float> interleaved);
  bool fail(std::string message, int libraryError = 0);
  bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
  // Encodes every whole encoder frame of sound waiting (and, at the end, the rest).
  bool drainAudio(bool final);
  void release();

  platform::AtomicFile output_;
  AVFormatContext* file_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;  // owned by file_
  AVStream* audioStream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* indexed_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  SwsContext* converter_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  bool headerWritten_ = false;
  std::atomic<bool> failed_ = false;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  int64_t frames_ = 0;
  int64_t samples_ = 0;  // encoded, at the encoder's rate
  VideoSettings settings_;
  std::string error_;
  double conversionSeconds_ = 0, videoSeconds_ = 0, audioSeconds_ = 0;
};

}  // namespace zarno::media
