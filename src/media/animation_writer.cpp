/*
 * Passes a GIF recording's calls on to its encoder and makes the writer for an animation type. The
 * GIF writer's flag is set by a successful open and cleared by close; while it is set, a second
 * open is refused.
 */
#include "media/animation_writer.h"

#include "media/avi_writer.h"

namespace zarno::media {

bool GifAnimationWriter::open(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t>,
                              int localColourTables, int frameDelayMs, int frameCount) {
  if (open_) return false;  // one file at a time; the running one goes on
  open_ = encoder_.begin(path, header, 1, localColourTables, frameDelayMs, frameCount);
  return open_;
}

int GifAnimationWriter::writeFrame(std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  return encoder_.writeFrame(header, pixels);
}

bool GifAnimationWriter::close() {
  // Cleared whatever finish returns, so a failed close does not block the next open.
  open_ = false;
  return encoder_.finish();
}

std::unique_ptr<AnimationWriter> createAnimationWriter(int type) {
  return createAnimationWriter(type, AviEncoder::Uncompressed);
}

std::unique_ptr<AnimationWriter> createAnimationWriter(int type, AviEncoder encoder) {
  switch (type) {
    case kGifAnimation: return std::make_unique<GifAnimationWriter>();
    case kAviAnimation: return std::make_unique<AviWriter>(encoder);
    default: return nullptr;
  }
}

}  // namespace zarno::media
