#pragma once
// Reading BMP files into the packed bitmap that source pictures are made from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "surface/bitmap_header.h"

namespace zarno::media {

// Beyond these a file is refused rather than allocated for: no real source picture comes near them,
// and the 32-bit process must not be made to reserve gigabytes by a four-byte header field.
inline constexpr int32_t kMaxBitmapSide = 16384;
inline constexpr uint32_t kMaxBitmapBytes = 256u << 20;

// One block: a 40-byte bitmap header, a colour table of four-byte entries (blue, green, red, 0) and
// bottom-up pixel rows, each padded to a multiple of 4 bytes. The header always describes the block
// exactly (only `create` builds one), so the spans below never reach outside it.
class PackedBitmap {
 public:
  static constexpr std::size_t kHeaderSize = surface::kBitmapHeaderBytes;

  // A zero-filled bitmap; nothing when a size is outside 1..kMaxBitmapSide, the depth is not
  // 1, 4, 8 or 24, the colour count is above 256 or the block would exceed kMaxBitmapBytes.
  static std::optional<PackedBitmap> create(int32_t width, int32_t height, int bitsPerPixel, uint32_t colourCount);

  int32_t width() const { return field32(surface::bitmap_field::kWidth); }
  // Positive: rows are stored bottom-up, the first row in memory is the bottom line.
  int32_t height() const { return field32(surface::bitmap_field::kHeight); }
  int bitsPerPixel() const { return field16(surface::bitmap_field::kBitCount); }
  uint32_t colourCount() const { return uint32_t(field32(surface::bitmap_field::kColoursUsed)); }
  // Bytes from one row to the next: the row's bits rounded up to 32.
  int32_t stride() const { return strideFor(width(), bitsPerPixel()); }

  std::span<const uint8_t> colourTable() const { return {bytes_.data() + kHeaderSize, colourCount() * 4}; }
  std::span<uint8_t> colourTable() { return {bytes_.data() + kHeaderSize, colourCount() * 4}; }
  std::span<const uint8_t> pixels() const { return std::span<const uint8_t>(bytes_).subspan(pixelOffset()); }
  std::span<uint8_t> pixels() { return std::span<uint8_t>(bytes_).subspan(pixelOffset()); }
  // The whole block, header first, as the clipboard and the surfaces take it.
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Pixels per metre, as the file states them; 0 when unknown.
  void setResolution(int32_t horizontal, int32_t vertical);
  int32_t horizontalResolution() const { return field32(surface::bitmap_field::kXResolution); }
  int32_t verticalResolution() const { return field32(surface::bitmap_field::kYResolution); }

  static int32_t strideFor(int32_t width, int bitsPerPixel) {
    return int32_t(surface::bitmapRowBytes(uint32_t(width), bitsPerPixel));
  }

 private:
  PackedBitmap() = default;
  std::size_t pixelOffset() const { return kHeaderSize + std::size_t(colourCount()) * 4; }
  int32_t field32(std::size_t offset) const;
  int field16(std::size_t offset) const;

  std::vector<uint8_t> bytes_;
};

// Reads a BMP file, with or without its 14-byte file header. Nothing when the file cannot be opened or
// is not a bitmap this reader understands; a file whose pixel data ends early keeps its missing pixels 0.
//
// Read: 1, 4, 8 and 24 bits uncompressed; 8-bit and 4-bit run-length compression, decoded into plain
// rows; 16 and 32 bits (plain or with channel masks), converted to 24 bits; old-style 12-byte headers
// and the 40-byte header with its longer versions (52, 56, 64, 108, 124 bytes, of which only the first
// 40 and the channel masks count); top-down files, turned bottom-up.
//
// The result has 1, 4, 8 or 24 bits per pixel and no compression. Palette pictures always carry the
// full colour table of their depth (2, 16 or 256 entries, those the file does not give black), so every
// pixel value names an entry; 24-bit pictures carry none.
//
// When nothing is read, `problem` (when given) says why in a few words for the user: "too
// large: …" or "damaged: …".
std::optional<PackedBitmap> readBitmapFile(const std::string& path, std::string* problem = nullptr);
std::optional<PackedBitmap> readBitmapFile(std::span<const uint8_t> file, std::string* problem = nullptr);

}  // namespace zarno::media
