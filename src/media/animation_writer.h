#pragma once
// Animation writers: a recording hands every rendered frame (an 8-bit bitmap header with its
// colour table, and bottom-up pixel rows) to one writer, which is made for one file and
// deleted after it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "media/gif_encoder.h"

namespace zarno::media {

// Answers of AnimationWriter::writeFrame.
inline constexpr int kFrameError = 0;
inline constexpr int kFrameWritten = 1;
inline constexpr int kLastFrameWritten = 2;

// Types the factory knows, as the recording command picks them from the file name.
inline constexpr int kGifAnimation = 1;
inline constexpr int kAviAnimation = 2;

class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Creates the file for frames of the size of `header` (and its colour table), each lasting
  // frameDelayMs milliseconds; frameCount frames are wanted. `pixels` are the picture at the
  // time of opening. False leaves nothing to close.
  virtual bool open(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels,
                    int localColourTables, int frameDelayMs, int frameCount) = 0;
  // kFrameError, kFrameWritten, or kLastFrameWritten once frameCount frames are written.
  // Without pixels those following the header's colour table are used. After an error every
  // further frame is refused.
  virtual int writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels = {}) = 0;
  // Completes the file and puts it in place of any earlier file of its name; false when
  // anything failed since open, and then the earlier file stays as it was. A writer deleted
  // without close leaves the earlier file too (the frames are written to a temporary file beside
  // it until then, platform::AtomicFile); call close to keep a recording cut short.
  virtual bool close() = 0;
  // The first problem met since open; empty while all went well.
  virtual const std::string& error() const = 0;
};

class GifAnimationWriter final : public AnimationWriter {
 public:
  GifAnimationWriter() = default;
  // A recording not closed is abandoned: the earlier file of its name stays as it was.
  ~GifAnimationWriter() override = default;
  GifAnimationWriter(const GifAnimationWriter&) = delete;
  GifAnimationWriter& operator=(const GifAnimationWriter&) = delete;

  bool open(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels,
            int localColourTables, int frameDelayMs, int frameCount) override;
  int writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels = {}) override;
  bool close() override;
  const std::string& error() const override { return encoder_.error(); }

 private:
  GifEncoder encoder_;
  bool open_ = false;
};

enum class AviEncoder;

// The writer for a type: kGifAnimation, kAviAnimation (uncompressed palettised frames, or
// `encoder`); null for anything else.
std::unique_ptr<AnimationWriter> createAnimationWriter(int type);
std::unique_ptr<AnimationWriter> createAnimationWriter(int type, AviEncoder encoder);

// Milliseconds each frame of a recording at `fps` frames per second lasts (whole
// milliseconds, so 30 fps gives 33); 0 for a rate below 1.
constexpr int frameDelayForFps(int fps) { return fps >= 1 ? 1000 / fps : 0; }

}  // namespace zarno::media
