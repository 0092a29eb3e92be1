#include "render/frame_output.h"

#include "media/bmp_writer.h"

namespace zarno::render {

std::string rawFrame(const surface::ImageSurface& surface) {
  std::string out;
  out.reserve(768 + static_cast<size_t>(surface.width()) * surface.height());
  for (int i = 0; i < 256; ++i) {
    const uint32_t bgr = surface.getPaletteEntry(i).value_or(0);
    out += static_cast<char>(bgr >> 16);
    out += static_cast<char>(bgr >> 8);
    out += static_cast<char>(bgr);
  }
  for (int32_t y = 0; y < surface.height(); ++y) {
    out.append(reinterpret_cast<const char*>(surface.line(y)), static_cast<size_t>(surface.width()));
  }
  return out;
}

FrameOutput::~FrameOutput() {
  if (raw_ != nullptr) std::fclose(raw_);
}

bool FrameOutput::open(const std::string& out, const std::string& raw, const surface::ImageSurface& first,
                       int32_t frames, int fps, media::AviEncoder encoder) {
  frames_ = frames;
  error_.clear();
  if (!raw.empty()) {
    raw_ = std::fopen(raw.c_str(), "wb");
    if (raw_ == nullptr) {
      error_ = "The file \"" + raw + "\" cannot be created.";
      return false;
    }
  }
  if (out.ends_with(".bmp")) bmpPath_ = out;
  if (out.ends_with(".gif")) recording_ = media::createAnimationWriter(media::kGifAnimation);
  if (out.ends_with(".avi")) recording_ = media::createAnimationWriter(media::kAviAnimation, encoder);
  if (recording_) {
    if (frames < 1) {
      error_ = "A recording needs at least one frame.";
      return false;
    }
    // The first frame's header sets the size; GIF frames carry their own colour tables, since a
    // bene's palette moves.
    if (!recording_->open(out, first.block(), {}, 1, media::frameDelayForFps(fps), frames)) {
      error_ = recording_->error();
      recording_.reset();
      return false;
    }
  }
  return true;
}

bool FrameOutput::add(const surface::ImageSurface& frame) {
  ++written_;
  if (raw_ != nullptr) {
    const std::string bytes = rawFrame(frame);
    if (std::fwrite(bytes.data(), 1, bytes.size(), raw_) != bytes.size()) {
      if (error_.empty()) error_ = "Writing the raw frames failed.";
      return false;
    }
  }
  if (recording_ && recording_->writeFrame(frame.block()) == media::kFrameError) {
    if (error_.empty()) error_ = recording_->error();
    return false;
  }
  return true;
}

bool FrameOutput::close(const surface::ImageSurface& last) {
  bool ok = true;
  if (recording_) {
    if (!recording_->close()) {
      ok = false;
      if (error_.empty()) error_ = recording_->error();
    }
    recording_.reset();
  }
  if (!bmpPath_.empty()) {
    media::BmpWriter bmp;
    if (!bmp.write(bmpPath_, last.block(), {})) {
      ok = false;
      if (error_.empty()) error_ = bmp.error();
    }
  }
  if (raw_ != nullptr) {
    if (std::fclose(raw_) != 0) {
      ok = false;
      if (error_.empty()) error_ = "Writing the raw frames failed.";
    }
    raw_ = nullptr;
  }
  return ok;
}

}  // namespace zarno::render
