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
#include <functional>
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
  // sound are converted and encoded on threads of the writer's while the caller renders the
  // next frame; a failure there is reported by the next call.
  bool writeFrame(std::span<const uint32_t, 256> palette, std::span<const uint8_t> indices);
  // Where the sound track comes from: fills `out` with the track's sample frames [first, end)
  // as interleaved floats (-1..1) of the opened channel count and rate. Called on a thread of
  // the writer's.
  using SoundSource = std::function<void(int64_t first, int64_t end, std::vector<float>& out)>;
  // The whole sound track, `frames` sample frames from the start of the video. It is encoded on
  // its own thread from now on, not behind the pictures (its encoder would otherwise set the
  // pace of a large video), but at most kSoundLeadSeconds ahead of the frames given: the file
  // interleaves the two, and sound far ahead would wait in memory.
  bool writeSound(SoundSource source, int64_t frames);
  static constexpr double kSoundLeadSeconds = 20;
  // Flushes the encoders, writes the trailer and puts the file in place.
  bool close();
  const std::string& error() const { return error_; }

  // Seconds spent converting frames to the encoder's picture format, and encoding (and
  // writing) pictures and sound, so far.
  double conversionSeconds() const { return conversionSeconds_; }
  double videoEncodingSeconds() const { return videoSeconds_; }
  double audioEncodingSeconds() const { return audioSeconds_; }
  // Seconds the caller waited for room in the pictures' and the sound's queue.
  double pictureWaitSeconds() const { return pictureWaitSeconds_; }
  double soundWaitSeconds() const { return soundWaitSeconds_; }

 private:
  // A thread of the writer's and the jobs waiting for it, run in the order given. Converting
  // frames, encoding pictures and encoding sound have one each, so that they all work at once
  // while the caller renders.
  struct Lane {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<bool()>> jobs;
    size_t depth = 0;  // jobs that may wait before the caller does
    bool stopping = false;
  };
  // Adds a job, waiting while the lane is full; false once anything has failed.
  bool queue(Lane& lane, std::function<bool()> job);
  // The steps of open, in order; each false with error_ set.
  bool checkPictureSize();
  bool openVideoEncoder();
  bool openSoundEncoder();
  bool preparePictures();
  bool startFile(const std::string& path);
  bool startWorkers();
  // Some encoders take any size when they start and ask for their memory with the first
  // picture (FFV1 its packet): one blank picture on an encoder of its own finds out before the
  // file exists. It is freed before the real one starts, so the two never need memory at once.
  // 0, or FFmpeg's error.
  int encodeTrialPicture() const;
  // A video encoder set up for the settings and the container, not yet started; null without
  // memory.
  AVCodecContext* makeVideoEncoder() const;
  void setEncoderOptions(AVCodecContext* video) const;
  // queue for the caller's thread: after a failure the threads are ended, so error_ is theirs.
  bool handOver(Lane& lane, std::function<bool()> job);
  void work(Lane& lane);
  // Lets the threads finish what is queued and ends them.
  void stopWorkers();
  bool convert(const std::array<uint32_t, 256>& palette, std::vector<uint8_t> indices);
  bool encodePicture(AVFrame* picture);
  template <class T>
  T takeSpare(std::vector<T>& spares);
  template <class T>
  void giveBack(std::vector<T>& spares, T item);
  bool encodeSound(const SoundSource& source, int64_t frames);
  bool encodeAudio(std::span<const float> interleaved);
  bool fail(std::string message, int libraryError = 0);
  bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* packet);
  // Encodes every whole encoder frame of sound waiting (and, at the end, the rest).
  bool drainAudio(bool final);
  // Moves what the resampler still holds into the queue, at the end.
  bool flushResampler();
  void release();

  platform::AtomicFile output_;
  AVFormatContext* file_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;  // owned by file_
  AVStream* audioStream_ = nullptr;
  AVPacket* videoPacket_ = nullptr;
  AVPacket* audioPacket_ = nullptr;
  AVFrame* indexed_ = nullptr;  // the frame for libswscale
  int pictureFormat_ = 0;       // the encoder's AVPixelFormat
  AVFrame* sound_ = nullptr;
  SwsContext* converter_ = nullptr;  // only for sizes that are not whole multiples of the frame's
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  bool headerWritten_ = false;
  std::atomic<bool> failed_ = false;
  std::mutex errorMutex_;  // error_ while the threads run
  std::mutex muxMutex_;    // the file, written by both threads
  Lane conversions_;
  Lane pictures_;
  Lane sounds_;
  // How far the sound may run ahead: frames given so far, and whether they are all given (or
  // the video abandoned).
  std::mutex leadMutex_;
  std::condition_variable leadChanged_;
  int64_t framesGiven_ = 0;
  bool allFramesGiven_ = false;
  bool cancelled_ = false;
  // Buffers of frames already written, for the next ones.
  std::mutex spareMutex_;
  std::vector<std::vector<uint8_t>> spareIndices_;
  std::vector<AVFrame*> spareFrames_;
  std::vector<AVFrame*> allPictures_;  // owned: every picture made, spare or in a job
  int64_t frames_ = 0;
  int64_t samples_ = 0;  // encoded, at the encoder's rate
  VideoSettings settings_;
  VideoContainer container_ = VideoContainer::Mp4;
  std::string error_;
  double conversionSeconds_ = 0, videoSeconds_ = 0, audioSeconds_ = 0;
  double pictureWaitSeconds_ = 0, soundWaitSeconds_ = 0;
};

}  // namespace zarno::media
