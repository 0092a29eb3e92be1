// BMP files from anywhere: the reader refuses them or returns a bitmap whose header describes
// it exactly (depth 1, 4, 8 or 24, the depth's full colour table, zero row padding), the same
// from memory and from a file; surfaceFromBitmap makes an 8-bit surface of it that shows every
// palette pixel in its own colour, and a resampled one that agrees with the full-size one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "media/bitmap_reader.h"
#include "media/source_picture.h"
#include "surface/image_surface.h"

namespace zarno::fuzz {
namespace {

using media::PackedBitmap;

constexpr size_t kMaxInput = 65536;
// Pictures declared larger are skipped, as libjpeg-turbo's fuzzers skip theirs: a few header
// bytes can ask for 256 MiB, and every run would then spend its time clearing it.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// The picture size the headers ask for, read as the reader reads them; 0 when too short.
uint64_t declaredPixels(std::span<const uint8_t> file) {
  size_t start = file.size() >= 14 && file[0] == 'B' && file[1] == 'M' ? 14 : 0;
  if (file.size() < start + 16) return 0;
  const uint8_t* h = file.data() + start;
  if (le32(h) == 12) return uint64_t{le16(h + 4)} * le16(h + 6);
  const int64_t height = static_cast<int32_t>(le32(h + 8));
  return uint64_t{le32(h + 4)} * static_cast<uint64_t>(height < 0 ? -height : height);
}

// Blue, green, red of the bitmap's pixel (x, y), y counted from the top line.
uint32_t bitmapColour(const PackedBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* row = bitmap.pixels().data() + static_cast<size_t>(bitmap.height() - 1 - y) * bitmap.stride();
  const int bits = bitmap.bitsPerPixel();
  if (bits == 24) return le16(row + 3 * x) | uint32_t(row[3 * x + 2]) << 16;
  const uint32_t index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F : (row[x / 8] >> (7 - x % 8)) & 1;
  const uint8_t* entry = bitmap.colourTable().data() + 4 * index;
  return le16(entry) | uint32_t(entry[2]) << 16;
}

uint32_t surfaceColour(const surface::ImageSurface& surface, int32_t x, int32_t y) {
  const std::optional<uint32_t> entry = surface.getPaletteEntry(surface.line(y)[x]);
  if (!entry) fail("a surface pixel names no palette entry");
  return *entry;
}

void checkBitmap(const PackedBitmap& bitmap) {
  const int bits = bitmap.bitsPerPixel();
  ZARNO_FUZZ_EXPECT(bits == 1 || bits == 4 || bits == 8 || bits == 24, "depth " + std::to_string(bits));
  ZARNO_FUZZ_EXPECT(bitmap.width() >= 1 && bitmap.height() >= 1 && bitmap.width() <= media::kMaxBitmapSide &&
                        bitmap.height() <= media::kMaxBitmapSide,
                    std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()));
  ZARNO_FUZZ_EXPECT(bitmap.colourCount() == (bits == 24 ? 0u : 1u << bits),
                    std::to_string(bitmap.colourCount()) + " colours at depth " + std::to_string(bits));
  const std::span<const uint8_t> bytes = bitmap.bytes();
  ZARNO_FUZZ_EXPECT(le32(bytes.data()) == 40 && le32(bytes.data() + 16) == 0, "header size or compression");
  const uint64_t size = 40 + 4 * uint64_t{bitmap.colourCount()} + uint64_t(bitmap.stride()) * uint64_t(bitmap.height());
  ZARNO_FUZZ_EXPECT(bytes.size() == size, std::to_string(bytes.size()) + " bytes, the header describes " + std::to_string(size));
  ZARNO_FUZZ_EXPECT(bitmap.stride() % 4 == 0 && bitmap.stride() == PackedBitmap::strideFor(bitmap.width(), bits), "stride");
  const size_t used = static_cast<size_t>((int64_t{bitmap.width()} * bits + 7) / 8);
  for (int32_t row = 0; row < bitmap.height(); ++row) {
    const uint8_t* line = bitmap.pixels().data() + static_cast<size_t>(row) * bitmap.stride();
    for (size_t i = used; i < static_cast<size_t>(bitmap.stride()); ++i) {
      ZARNO_FUZZ_EXPECT(line[i] == 0, "padding byte " + std::to_string(i) + " of row " + std::to_string(row) + " is set");
    }
  }
}

void checkSurfaces(const PackedBitmap& bitmap) {
  surface::ImageSurface full;
  ZARNO_FUZZ_EXPECT(media::surfaceFromBitmap(full, bitmap), "surfaceFromBitmap refuses a bitmap the reader returned");
  ZARNO_FUZZ_EXPECT(full.bitsPerPixel() == 8 && full.width() == bitmap.width() && full.height() == bitmap.height(),
                    "the surface has another size or depth");
  if (bitmap.bitsPerPixel() != 24) {
    for (int32_t y = 0; y < bitmap.height(); ++y) {
      for (int32_t x = 0; x < bitmap.width(); ++x) {
        ZARNO_FUZZ_EXPECT(surfaceColour(full, x, y) == bitmapColour(bitmap, x, y),
                          "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") changes colour");
      }
    }
  }
  constexpr int32_t kWidth = 16, kHeight = 8;
  surface::ImageSurface small;
  ZARNO_FUZZ_EXPECT(media::surfaceFromBitmap(small, bitmap, kWidth, kHeight), "resampling fails");
  ZARNO_FUZZ_EXPECT(small.width() == kWidth && small.height() == kHeight, "the resampled surface has another size");
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t fromX = static_cast<int32_t>(int64_t{x} * bitmap.width() / kWidth);
      const int32_t fromY = static_cast<int32_t>(int64_t{y} * bitmap.height() / kHeight);
      ZARNO_FUZZ_EXPECT(surfaceColour(small, x, y) == surfaceColour(full, fromX, fromY),
                        "resampled pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not pixel (" +
                            std::to_string(fromX) + ", " + std::to_string(fromY) + ")");
    }
  }
}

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
  if (size > kMaxInput || declaredPixels(file) > kMaxPixels) return -1;

  const std::optional<media::PackedBitmap> bitmap = media::readBitmapFile(file);
  const std::optional<media::PackedBitmap> fromFile = media::readBitmapFile(writePrivateFile("fuzzed.bmp", data, size));
  ZARNO_FUZZ_EXPECT(bitmap.has_value() == fromFile.has_value() &&
                        (!bitmap || std::ranges::equal(bitmap->bytes(), fromFile->bytes())),
                    "the file gives another bitmap than the same bytes in memory");
  if (!bitmap) return 0;
  checkBitmap(*bitmap);
  checkSurfaces(*bitmap);
  return 0;
}
