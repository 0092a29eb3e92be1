#pragma once
// The packed bitmap's headers, written down once: the 40-byte bitmap header (its fields at fixed
// byte offsets, little-endian), the 14-byte file header of a BMP file, the colour count of a
// depth and the padded row size. Surfaces build their blocks with it, the BMP, GIF and AVI
// writers check what they are handed with it, and the BMP reader reads files with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zarno::surface {

inline constexpr uint32_t kBitmapHeaderBytes = 40;
inline constexpr uint32_t kBitmapFileHeaderBytes = 14;

// Byte offsets of the bitmap header's fields.
namespace bitmap_field {
inline constexpr std::size_t kSize = 0;               // 32 bits: the header's own size, 40
inline constexpr std::size_t kWidth = 4;              // 32 bits, signed
inline constexpr std::size_t kHeight = 8;             // 32 bits, signed; positive: rows bottom-up
inline constexpr std::size_t kPlanes = 12;            // 16 bits, 1
inline constexpr std::size_t kBitCount = 14;          // 16 bits
inline constexpr std::size_t kCompression = 16;       // 32 bits, 0: none
inline constexpr std::size_t kImageSize = 20;         // 32 bits: bytes of pixel rows
inline constexpr std::size_t kXResolution = 24;       // 32 bits: pixels per metre
inline constexpr std::size_t kYResolution = 28;       // 32 bits
inline constexpr std::size_t kColoursUsed = 32;       // 32 bits: colour-table entries, 0: the depth's
inline constexpr std::size_t kColoursImportant = 36;  // 32 bits
static_assert(kColoursImportant + 4 == kBitmapHeaderBytes);
}  // namespace bitmap_field

// Byte offsets of the BMP file header's fields.
namespace bitmap_file_field {
inline constexpr std::size_t kMagic = 0;        // "BM"
inline constexpr std::size_t kFileSize = 2;     // 32 bits
inline constexpr std::size_t kPixelOffset = 10;  // 32 bits: from the start of the file
}  // namespace bitmap_file_field

inline uint32_t load16(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }
inline uint32_t load32(const uint8_t* at) { return load16(at) | (load16(at + 2) << 16); }
inline void store16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
inline void store32(uint8_t* at, uint32_t value) {
  store16(at, value);
  store16(at + 2, value >> 16);
}

// The fields of a bitmap header as numbers.
struct BitmapHeader {
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t imageBytes = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;
};

// The 40 bytes at `header` (which must hold them) as fields, and back; writing sets the size
// field to 40 and the planes to 1.
BitmapHeader decodeBitmapHeader(const uint8_t* header);
void encodeBitmapHeader(uint8_t* header, const BitmapHeader& fields);
// The 14-byte file header of a BMP file of `fileBytes` bytes whose pixels start at `pixelOffset`.
void encodeBitmapFileHeader(uint8_t* fileHeader, uint32_t fileBytes, uint32_t pixelOffset);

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

// Bytes of one stored row: its bits rounded up to a multiple of 32.
constexpr uint64_t bitmapRowBytes(uint32_t width, int bitsPerPixel) {
  return (uint64_t{width} * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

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

// Reads the header of an uncompressed bottom-up bitmap of 1, 4, 8, 16, 24 or 32 bits per
// pixel, leaving `pixels` empty. Fails, naming the problem in `error`, for any other header, a
// colour table of more than 256 (or more than 2^bits) entries, a side over 65535 or more than
// 16384 × 16384 × 4 bytes of pixels, or a header buffer too short for its colour table.
std::optional<BitmapInfo> readBitmapHeader(std::span<const uint8_t> header, std::string& error);

// The header as above, and the pixels: `pixels`, or when that is empty the bytes following
// the colour table in `header`; fails when they are fewer than the header says.
std::optional<BitmapInfo> readBitmapInfo(std::span<const uint8_t> header, std::span<const uint8_t> pixels,
                                         std::string& error);

}  // namespace zarno::surface
