/*
 * Turns rendered surfaces into files: open picks the output by extension and opens it, add passes
 * each frame to the raw file and the recording, and close finishes whatever was opened. The three
 * share one error text, and once it is set, add writes nothing more and close discards the
 * recording and the raw file. A BMP takes no part in add, since its picture comes from the surface
 * given to close.
 */
#include "render/frame_output.h"

#include <cctype>

#include "media/bmp_writer.h"

namespace zarno::render {

std::string rawFrame(const surface::ImageSurface& surface) {
  std::string out;
  out.reserve(768 + static_cast<size_t>(surface.width()) * surface.height());
  for (int i = 0; i < 256; ++i) {
    // Red sits in bits 16 to 23, so 0x102030 is written as the bytes 10, 20, 30 (hex); an entry
    // the surface does not have becomes black.
    const uint32_t bgr = surface.getPaletteEntry(i).value_or(0);
    out += static_cast<char>(bgr >> 16);
    out += static_cast<char>(bgr >> 8);
    out += static_cast<char>(bgr);
  }
  for (int32_t y = 0; y < surface.height(); ++y) {
    // Copying row by row takes just width bytes of each line, which keeps any stride padding out.
    out.append(reinterpret_cast<const char*>(surface.line(y)), static_cast<size_t>(surface.width()));
  }
  return out;
}

int outputKind(const std::string& out) {
  // A name under four characters gives an empty string, which matches no extension.
  std::string lower = out.size() >= 4 ? out.substr(out.size() - 4) : std::string();
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ".gif") return media::kGifAnimation;
  if (lower == ".avi") return media::kAviAnimation;
  if (lower == ".bmp") return kBmpStill;
  return 0;
}

bool FrameOutput::fail(std::string message) {
  // Later messages are dropped, so the first cause is the one reported.
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool FrameOutput::open(const std::string& out, const std::string& raw, const surface::ImageSurface& first,
                       int32_t frames, int fps, media::AviEncoder encoder) {
  frames_ = frames;
  error_.clear();
  const int kind = out.empty() ? 0 : outputKind(out);
  if (!out.empty() && kind == 0) return fail("The file \"" + out + "\" is not a .gif, .avi or .bmp file.");
  if (frames < 1) return fail("At least one frame must be rendered.");
  if (!raw.empty() && !raw_.open(raw)) return fail(raw_.error() + ".");
  if (kind == kBmpStill) {
    // The picture is written at the end; whether it can be is known now.
    platform::AtomicFile probe;
    if (!probe.open(out)) return fail(probe.error() + ".");
    bmpPath_ = out;
  } else if (kind != 0) {
    recording_ = kind == media::kAviAnimation ? media::createAnimationWriter(kind, encoder)
                                              : media::createAnimationWriter(kind);
    // The first frame's header sets the size; GIF frames carry their own colour tables, since a
    // bene's palette moves.
    if (!recording_->open(out, first.block(), {}, 1, media::frameDelayForFps(fps), frames)) {
      // The message is copied before the reset destroys the writer that holds it.
      fail(recording_->error());
      recording_.reset();
      return false;
    }
  }
  return true;
}

bool FrameOutput::add(const surface::ImageSurface& frame) {
  if (!error_.empty()) return false;
  ++written_;
  if (raw_.isOpen() && !raw_.write(rawFrame(frame))) return fail(raw_.error() + ".");
  if (recording_ && recording_->writeFrame(frame.block()) == media::kFrameError) return fail(recording_->error());
  return true;
}

bool FrameOutput::close(const surface::ImageSurface& last) {
  if (!error_.empty()) {
    // Nothing that failed takes the place of an earlier file.
    recording_.reset();
    raw_.abandon();
    return false;
  }
  if (!bmpPath_.empty()) {
    media::BmpWriter bmp;
    if (!bmp.write(bmpPath_, last.block(), {})) fail(bmp.error());
  }
  if (recording_ && error_.empty() && !recording_->close()) fail(recording_->error());
  recording_.reset();
  if (raw_.isOpen()) {
    // The raw file is committed last, so a BMP or recording that failed just above keeps it from
    // being put in place.
    if (error_.empty() && !raw_.commit()) fail(raw_.error() + ".");
    raw_.abandon();
  }
  return error_.empty();
}

}  // namespace zarno::render
