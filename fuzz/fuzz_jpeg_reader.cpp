// JPEG files from anywhere: the reader refuses them or returns a bitmap of the size the frame
// header states (or the documented fraction of it), 8 bits with a full colour table or 24 bits
// without one, the same from memory and from a file; the small one makes a source picture.
//
// As libjpeg-turbo's own fuzzers do, pictures of more than a million pixels are skipped so that
// every input finishes quickly; larger ones than the reader takes are kept, since it must refuse
// those before decoding anything.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "media/bitmap_reader.h"
#include "media/jpeg_reader.h"
#include "media/source_picture.h"
#include "surface/image_surface.h"

namespace zarno::fuzz {
namespace {

using media::PackedBitmap;

constexpr size_t kMaxInput = 32768;
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 20;
constexpr int32_t kSmallWidth = 48, kSmallHeight = 32;

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

struct Size {
  uint32_t width = 0, height = 0;
};

// The size of the first frame header, found by reading the markers as libjpeg does: between
// markers it skips any bytes up to the next 0xFF, fill bytes (0xFF 0xFF) and 0xFF 0x00 pairs,
// and a segment with a length below 2 ends after its length field. None when the file has no
// frame header before its first scan or end; a file libjpeg refuses needs none.
std::optional<Size> frameSize(std::span<const uint8_t> file) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  while (true) {
    // The next marker: its 0xFF is at `at`, its code at `at + 1`.
    while (true) {
      while (at < file.size() && file[at] != 0xFF) ++at;
      while (at + 1 < file.size() && file[at + 1] == 0xFF) ++at;
      if (at + 1 >= file.size()) return std::nullopt;
      if (file[at + 1] != 0x00) break;
      at += 2;
    }
    const uint8_t marker = file[at + 1];
    if (marker == 0xDA || marker == 0xD9 || marker == 0xD8) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length, no contents
      at += 2;
      continue;
    }
    if (at + 4 > file.size()) return std::nullopt;
    if (isFrameMarker(marker)) {
      if (at + 9 > file.size()) return std::nullopt;
      return Size{be16(&file[at + 7]), be16(&file[at + 5])};
    }
    at += 2 + std::max<size_t>(be16(&file[at + 2]), 2);
  }
}

// The largest picture any byte pair that looks like a frame marker could declare: the decoder
// skips stray bytes between markers, so the walk above may stop before the frame it reads.
uint64_t largestDeclaredPixels(std::span<const uint8_t> file) {
  uint64_t largest = 0;
  for (size_t i = 0; i + 9 <= file.size(); ++i) {
    if (file[i] == 0xFF && isFrameMarker(file[i + 1])) largest = std::max<uint64_t>(largest, uint64_t{be16(&file[i + 5])} * be16(&file[i + 7]));
  }
  return largest;
}

void checkBitmap(const PackedBitmap& bitmap, const char* which) {
  const int bits = bitmap.bitsPerPixel();
  ZARNO_FUZZ_EXPECT((bits == 8 && bitmap.colourCount() == 256) || (bits == 24 && bitmap.colourCount() == 0),
                    std::string(which) + ": depth " + std::to_string(bits) + " with " + std::to_string(bitmap.colourCount()) + " colours");
  const uint64_t size = 40 + 4 * uint64_t{bitmap.colourCount()} + uint64_t(bitmap.stride()) * uint64_t(bitmap.height());
  ZARNO_FUZZ_EXPECT(bitmap.bytes().size() == size && bitmap.width() >= 1 && bitmap.height() >= 1,
                    std::string(which) + ": the header does not describe the block");
}

uint32_t scaled(uint32_t side, uint32_t denominator) { return (side + denominator - 1) / denominator; }

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarno::fuzz::privateDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  const std::span<const uint8_t> file(data, size);
  if (size > kMaxInput) return -1;
  const uint64_t declared = largestDeclaredPixels(file);
  if (declared > kMaxDecodedPixels && declared <= media::kMaxJpegSourcePixels) return -1;
  const std::optional<Size> frame = frameSize(file);

  // Full size, quantised to 256 colours.
  const std::optional<PackedBitmap> full = media::readJpeg(file, 8, media::kMaxBitmapSide, media::kMaxBitmapSide);
  if (full) {
    checkBitmap(*full, "full size");
    if (frame && frame->width <= uint32_t{media::kMaxBitmapSide} && frame->height <= uint32_t{media::kMaxBitmapSide}) {
      ZARNO_FUZZ_EXPECT(uint32_t(full->width()) == frame->width && uint32_t(full->height()) == frame->height,
                        std::to_string(full->width()) + "x" + std::to_string(full->height()) + " from a frame of " +
                            std::to_string(frame->width) + "x" + std::to_string(frame->height));
    }
  }

  // Reduced to fit a small window, in 24 bits; from memory and from a file alike.
  const std::optional<PackedBitmap> small = media::readJpeg(file, 24, kSmallWidth, kSmallHeight);
  const std::optional<PackedBitmap> fromFile =
      media::readJpeg(writePrivateFile("fuzzed.jpg", data, size), 24, kSmallWidth, kSmallHeight);
  ZARNO_FUZZ_EXPECT(small.has_value() == fromFile.has_value() && (!small || std::ranges::equal(small->bytes(), fromFile->bytes())),
                    "the file gives another picture than the same bytes in memory");
  if (!small) return 0;
  checkBitmap(*small, "reduced");
  if (full) {
    // Only CMYK pictures stay 24-bit when quantising is asked for; grey ones are 8-bit either way.
    ZARNO_FUZZ_EXPECT(full->bitsPerPixel() == 8 || small->bitsPerPixel() == 24, "a CMYK picture decodes to 8 bits when reduced");
  }
  if (frame && frame->width > 0 && frame->height > 0) {
    uint32_t denominator = 1;
    if (frame->width > uint32_t{kSmallWidth} || frame->height > uint32_t{kSmallHeight}) {
      const uint64_t s = std::min(uint64_t{kSmallWidth} * 64 / frame->width, uint64_t{kSmallHeight} * 64 / frame->height);
      denominator = s > 32 ? 2 : s > 16 ? 4 : 8;
    }
    ZARNO_FUZZ_EXPECT(uint32_t(small->width()) == scaled(frame->width, denominator) &&
                          uint32_t(small->height()) == scaled(frame->height, denominator),
                      "reduced to " + std::to_string(small->width()) + "x" + std::to_string(small->height()) + " from " +
                          std::to_string(frame->width) + "x" + std::to_string(frame->height));
  }
  surface::ImageSurface picture;
  ZARNO_FUZZ_EXPECT(media::surfaceFromBitmap(picture, *small, kSmallWidth, kSmallHeight),
                    "surfaceFromBitmap refuses a decoded picture");
  return 0;
}
