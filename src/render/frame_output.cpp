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
                       int32_t frames) {
  frames_ = frames;
  if (!raw.empty()) {
    raw_ = std::fopen(raw.c_str(), "wb");
    if (raw_ == nullptr) return false;
  }
  if (out.ends_with(".bmp")) bmpPath_ = out;
  if (out.ends_with(".gif")) {
    // The first frame's header sets the size and the global colour table; every frame carries
    // its own colour table, since a bene's palette moves.
    gif_ = std::make_unique<media::GifEncoder>();
    if (frames < 1 || !gif_->begin(out, first.block(), 1, 1, 1000 / kRecordingFps, frames)) return false;
  }
  return true;
}

bool FrameOutput::add(const surface::ImageSurface& frame) {
  ++written_;
  if (raw_ != nullptr) {
    const std::string bytes = rawFrame(frame);
    if (std::fwrite(bytes.data(), 1, bytes.size(), raw_) != bytes.size()) return false;
  }
  if (gif_ && gif_->writeFrame(frame.block()) == 0) return false;
  return true;
}

bool FrameOutput::close(const surface::ImageSurface& last) {
  bool ok = true;
  if (gif_) ok = gif_->finish() && ok;
  if (!bmpPath_.empty()) ok = media::BmpWriter().write(bmpPath_, last.block(), {}) && ok;
  if (raw_ != nullptr) {
    ok = std::fclose(raw_) == 0 && ok;
    raw_ = nullptr;
  }
  return ok;
}

}  // namespace zarno::render
