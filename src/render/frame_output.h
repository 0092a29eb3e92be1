#pragma once
// Where the headless renderer's frames go: an animated GIF, the last frame as a BMP file, and
// raw frames (palette, then indices top down) for other programs to check.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "media/gif_encoder.h"
#include "surface/image_surface.h"

namespace zarno::render {

// Frames per second of recorded GIF animations.
inline constexpr int kRecordingFps = 10;

// One frame as raw bytes: 256 × red, green, blue, then width × height indices from the top row
// down, without padding.
std::string rawFrame(const surface::ImageSurface& surface);

class FrameOutput {
 public:
  FrameOutput() = default;
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;
  ~FrameOutput();

  // `out` is empty, a ".gif" or a ".bmp" path; `raw` is empty or a path. `first` gives the size.
  bool open(const std::string& out, const std::string& raw, const surface::ImageSurface& first, int32_t frames);
  bool add(const surface::ImageSurface& frame);
  // Writes what waits for the end (the BMP file, the GIF trailer).
  bool close(const surface::ImageSurface& last);

 private:
  std::string bmpPath_;
  std::unique_ptr<media::GifEncoder> gif_;
  std::FILE* raw_ = nullptr;
  int32_t frames_ = 0;
  int32_t written_ = 0;
};

}  // namespace zarno::render
