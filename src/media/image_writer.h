#pragma once
// Still-image writers, and the reading of the bitmap header they are handed: a 40-byte header
// with its colour table (blue, green, red, 0 per entry) and bottom-up rows padded to 4 bytes,
// as a windowed image surface keeps them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zarno::media {

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // `header` holds the bitmap header and its colour table. Without `pixels` the pixels
  // following the colour table in `header` are written. Neither buffer is changed.
  virtual bool write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) = 0;
  // Why the last write failed, the first problem it met; empty after a success.
  virtual const std::string& error() const = 0;
};

// Still writer for a type: 0 BMP, 1 GIF; anything else gives none.
std::unique_ptr<ImageWriter> createStillWriter(int type);

// What a writer needs to know of a bitmap, read from its header and checked against the sizes
// of the buffers it came with.
struct BitmapInfo {
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerPixel = 0;
  uint32_t colourCount = 0;      // colours used, or the depth's full count when that is 0
  uint32_t colourTableBytes = 0;  // 4 × colourCount
  uint32_t stride = 0;            // bytes per stored row, a multiple of 4
  uint32_t imageBytes = 0;        // stride × height
  std::span<const uint8_t> header;       // the 40 header bytes
  std::span<const uint8_t> colourTable;  // colourTableBytes bytes
  std::span<const uint8_t> pixels;       // imageBytes bytes, bottom row first
};

namespace bitmap_detail {
inline uint32_t load16(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }
inline uint32_t load32(const uint8_t* at) { return load16(at) | (load16(at + 2) << 16); }
}  // namespace bitmap_detail

// Colours of a bitmap: colours used, or when that is 0, 2 for 1 bit, 16 for 4 bits and 256
// for 8 bits per pixel (none for deeper bitmaps).
constexpr uint32_t bitmapColourCount(uint32_t coloursUsed, int bitsPerPixel) {
  if (coloursUsed != 0) return coloursUsed;
  switch (bitsPerPixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Reads the header of an uncompressed bottom-up bitmap of 1, 4, 8, 16, 24 or 32 bits per
// pixel, leaving `pixels` empty. Fails, naming the problem in `error`, for any other header, a
// colour table of more than 256 (or more than 2^bits) entries, a side over 65535 or more than
// 16384 × 16384 × 4 bytes of pixels, or a header buffer too short for its colour table.
inline std::optional<BitmapInfo> readBitmapHeader(std::span<const uint8_t> header, std::string& error) {
  using bitmap_detail::load16;
  using bitmap_detail::load32;
  constexpr uint32_t kHeaderBytes = 40;
  if (header.size() < kHeaderBytes) {
    error = "The bitmap header is incomplete.";
    return std::nullopt;
  }
  const uint8_t* h = header.data();
  BitmapInfo info;
  info.width = static_cast<int32_t>(load32(h + 4));
  info.height = static_cast<int32_t>(load32(h + 8));
  info.bitsPerPixel = static_cast<int>(load16(h + 14));
  if (load32(h) != kHeaderBytes) {
    error = "The bitmap header is not a 40-byte header.";
    return std::nullopt;
  }
  if (load32(h + 16) != 0) {
    error = "The bitmap is compressed.";
    return std::nullopt;
  }
  const int bits = info.bitsPerPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    error = "The bitmap has an unknown number of bits per pixel.";
    return std::nullopt;
  }
  if (info.width < 1 || info.height < 1 || info.width > 65535 || info.height > 65535) {
    error = "The bitmap's size is out of range.";
    return std::nullopt;
  }
  info.colourCount = bitmapColourCount(load32(h + 32), bits);
  if (info.colourCount > 256 || (bits <= 8 && info.colourCount > (1u << bits))) {
    error = "The bitmap has too many colours.";
    return std::nullopt;
  }
  info.colourTableBytes = 4 * info.colourCount;
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint64_t>(bits) + 31) / 32 * 4;
  const uint64_t imageBytes = stride * static_cast<uint64_t>(info.height);
  if (imageBytes > uint64_t{16384} * 16384 * 4) {
    error = "The bitmap is too large.";
    return std::nullopt;
  }
  info.stride = static_cast<uint32_t>(stride);
  info.imageBytes = static_cast<uint32_t>(imageBytes);
  if (header.size() < kHeaderBytes + info.colourTableBytes) {
    error = "The bitmap's colour table is incomplete.";
    return std::nullopt;
  }
  info.header = header.first(kHeaderBytes);
  info.colourTable = header.subspan(kHeaderBytes, info.colourTableBytes);
  return info;
}

// The header as above, and the pixels: `pixels`, or when that is empty the bytes following
// the colour table in `header`; fails when they are fewer than the header says.
inline std::optional<BitmapInfo> readBitmapInfo(std::span<const uint8_t> header, std::span<const uint8_t> pixels,
                                                std::string& error) {
  std::optional<BitmapInfo> info = readBitmapHeader(header, error);
  if (!info) return std::nullopt;
  if (pixels.empty()) pixels = header.subspan(info->header.size() + info->colourTableBytes);
  if (pixels.size() < info->imageBytes) {
    error = "The bitmap's pixels are incomplete.";
    return std::nullopt;
  }
  info->pixels = pixels.first(info->imageBytes);
  return info;
}

}  // namespace zarno::media
