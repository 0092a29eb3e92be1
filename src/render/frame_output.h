#pragma once
// Where the headless renderer's frames go: an animated GIF or an AVI recording, the last frame
// as a BMP file, and raw frames (palette, then indices top down) for other programs to check.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "media/animation_writer.h"
#include "media/avi_writer.h"
#include "platform/atomic_file.h"
#include "surface/image_surface.h"

namespace zarno::render {

// Frames per second of recordings unless asked otherwise.
inline constexpr int kRecordingFps = 10;

// One frame as raw bytes: 256 × red, green, blue, then width × height indices from the top row
// down, without padding.
std::string rawFrame(const surface::ImageSurface& surface);

// Every file is written beside its target and put in place only by a successful close, so a
// run that fails, is killed or fills the disk leaves the earlier files as they were.
class FrameOutput {
 public:
  FrameOutput() = default;
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;
  // Without a successful close nothing replaces an earlier file.
  ~FrameOutput() = default;

  // `out` is empty, a ".gif", ".avi" or ".bmp" path (any letter case); `raw` is empty or a
  // path. `first` gives the size. Recordings play at `fps` frames per second; AVI files use
  // `encoder`. Every file is checked to be creatable here, before any frame is rendered.
  bool open(const std::string& out, const std::string& raw, const surface::ImageSurface& first, int32_t frames,
            int fps = kRecordingFps, media::AviEncoder encoder = media::AviEncoder::Uncompressed);
  bool add(const surface::ImageSurface& frame);
  // Writes what waits for the end (the BMP file, the GIF trailer) and puts the files in place;
  // after any failure none of them is.
  bool close(const surface::ImageSurface& last);
  // What went wrong first, with the system's reason where it gave one; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message);

  std::string bmpPath_;
  std::unique_ptr<media::AnimationWriter> recording_;
  platform::AtomicFile raw_;
  int32_t frames_ = 0;
  int32_t written_ = 0;
  std::string error_;
};

// What `out` names by its extension, ignoring case: kGifAnimation, kAviAnimation, kBmpStill, or
// 0 for anything else.
inline constexpr int kBmpStill = 3;
int outputKind(const std::string& out);

}  // namespace zarno::render
