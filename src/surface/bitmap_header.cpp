/*
 * Converts bitmap headers between bytes and fields, and checks a header before its sizes are
 * relied on. decodeBitmapHeader and the two encoders copy values without judging them;
 * readBitmapHeader decodes, rejects what it cannot accept and derives the row, table and image
 * sizes, and readBitmapInfo adds the pixels. The spans in a BitmapInfo point into the caller's
 * buffers, which must outlive it. A failure sets the error text and returns nothing; success
 * leaves the text untouched.
 */
#include "surface/bitmap_header.h"

namespace zarno::surface {

// The size and planes fields are not carried over, so a caller that cares about the size loads it
// from the bytes itself, as readBitmapHeader does.
BitmapHeader decodeBitmapHeader(const uint8_t* h) {
  namespace f = bitmap_field;
  BitmapHeader fields;
  fields.width = static_cast<int32_t>(load32(h + f::kWidth));
  fields.height = static_cast<int32_t>(load32(h + f::kHeight));
  fields.bitsPerPixel = static_cast<int>(load16(h + f::kBitCount));
  fields.compression = load32(h + f::kCompression);
  fields.imageBytes = load32(h + f::kImageSize);
  fields.xResolution = static_cast<int32_t>(load32(h + f::kXResolution));
  fields.yResolution = static_cast<int32_t>(load32(h + f::kYResolution));
  fields.coloursUsed = load32(h + f::kColoursUsed);
  fields.coloursImportant = load32(h + f::kColoursImportant);
  return fields;
}

void encodeBitmapHeader(uint8_t* h, const BitmapHeader& fields) {
  namespace f = bitmap_field;
  store32(h + f::kSize, kBitmapHeaderBytes);
  store32(h + f::kWidth, static_cast<uint32_t>(fields.width));
  store32(h + f::kHeight, static_cast<uint32_t>(fields.height));
  store16(h + f::kPlanes, 1);
  store16(h + f::kBitCount, static_cast<uint32_t>(fields.bitsPerPixel));
  store32(h + f::kCompression, fields.compression);
  store32(h + f::kImageSize, fields.imageBytes);
  store32(h + f::kXResolution, static_cast<uint32_t>(fields.xResolution));
  store32(h + f::kYResolution, static_cast<uint32_t>(fields.yResolution));
  store32(h + f::kColoursUsed, fields.coloursUsed);
  store32(h + f::kColoursImportant, fields.coloursImportant);
}

// Both numbers are stored as given. For an 8-bit bitmap with 256 colours the pixels start at 14 +
// 40 + 4 × 256 = 1078.
void encodeBitmapFileHeader(uint8_t* at, uint32_t fileBytes, uint32_t pixelOffset) {
  at[bitmap_file_field::kMagic] = 'B';
  at[bitmap_file_field::kMagic + 1] = 'M';
  store32(at + bitmap_file_field::kFileSize, fileBytes);
  store32(at + 6, 0);  // two reserved 16-bit fields
  store32(at + bitmap_file_field::kPixelOffset, pixelOffset);
}

std::optional<BitmapInfo> readBitmapHeader(std::span<const uint8_t> header, std::string& error) {
  if (header.size() < kBitmapHeaderBytes) {
    error = "The bitmap header is incomplete.";
    return std::nullopt;
  }
  const uint8_t* h = header.data();
  const BitmapHeader fields = decodeBitmapHeader(h);
  BitmapInfo info;
  info.width = fields.width;
  info.height = fields.height;
  info.bitsPerPixel = fields.bitsPerPixel;
  if (load32(h + bitmap_field::kSize) != kBitmapHeaderBytes) {
    error = "The bitmap header is not a 40-byte header.";
    return std::nullopt;
  }
  if (fields.compression != 0) {
    error = "The bitmap is compressed.";
    return std::nullopt;
  }
  const int bits = info.bitsPerPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    error = "The bitmap has an unknown number of bits per pixel.";
    return std::nullopt;
  }
  // A height below 1 also turns away top-down bitmaps, which store theirs as a negative number.
  if (info.width < 1 || info.height < 1 || info.width > 65535 || info.height > 65535) {
    error = "The bitmap's size is out of range.";
    return std::nullopt;
  }
  info.colourCount = bitmapColourCount(fields.coloursUsed, bits);
  // The depth is tested before the shift, because shifting a 32-bit 1 by 32 is undefined. The
  // limit of 256 also keeps the table size below from overflowing.
  if (info.colourCount > 256 || (bits <= 8 && info.colourCount > (1u << bits))) {
    error = "The bitmap has too many colours.";
    return std::nullopt;
  }
  info.colourTableBytes = 4 * info.colourCount;
  // A row of 5 pixels at 24 bits has 120 bits, which rounds up to 4 words or 16 bytes.
  const uint64_t stride = bitmapRowBytes(static_cast<uint32_t>(info.width), bits);
  const uint64_t imageBytes = stride * static_cast<uint64_t>(info.height);
  // The limit is 2^30 bytes, so the narrowing casts below lose nothing. The product has to be
  // 64-bit: 65535 × 65535 pixels at 32 bits would wrap.
  if (imageBytes > uint64_t{16384} * 16384 * 4) {
    error = "The bitmap is too large.";
    return std::nullopt;
  }
  info.stride = static_cast<uint32_t>(stride);
  info.imageBytes = static_cast<uint32_t>(imageBytes);
  if (header.size() < kBitmapHeaderBytes + info.colourTableBytes) {
    error = "The bitmap's colour table is incomplete.";
    return std::nullopt;
  }
  info.header = header.first(kBitmapHeaderBytes);
  info.colourTable = header.subspan(kBitmapHeaderBytes, info.colourTableBytes);
  return info;
}

std::optional<BitmapInfo> readBitmapInfo(std::span<const uint8_t> header, std::span<const uint8_t> pixels,
                                         std::string& error) {
  std::optional<BitmapInfo> info = readBitmapHeader(header, error);
  if (!info) return std::nullopt;
  // The offset lies within the buffer because readBitmapHeader has checked that the whole colour
  // table is there. Nothing may be left after it, which the next test catches.
  if (pixels.empty()) pixels = header.subspan(info->header.size() + info->colourTableBytes);
  if (pixels.size() < info->imageBytes) {
    error = "The bitmap's pixels are incomplete.";
    return std::nullopt;
  }
  // Bytes beyond the last row are cut off, so the span is exactly stride × height long.
  info->pixels = pixels.first(info->imageBytes);
  return info;
}

}  // namespace zarno::surface
