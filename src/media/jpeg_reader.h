#pragma once
// Reading JPEG files into the packed bitmap that source pictures are made from, with libjpeg.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "media/bitmap_reader.h"

namespace zarno::media {

// Hostile files are ordinary input, so the decoder refuses work no picture needs: the 32-bit
// process must not be made to reserve gigabytes or to loop for minutes by a few header bytes.
// Source pictures beyond this many pixels are refused before decoding.
inline constexpr uint64_t kMaxJpegSourcePixels = uint64_t{1} << 28;
// Each scan of a progressive file is a pass over the whole picture.
inline constexpr int kMaxJpegScans = 500;
// Scans times source pixels: real progressive files use about ten scans.
inline constexpr uint64_t kMaxJpegScanPixels = uint64_t{1} << 31;
// libjpeg's own working memory (coefficient buffers of progressive files, the picture kept for
// two-pass colour quantisation).
inline constexpr long kMaxJpegDecoderMemory = 512L << 20;

// Decodes a JPEG file. With bits = 8, colour pictures are quantised to 256 colours with
// Floyd-Steinberg dithering and the result has 8 bits and a 256-entry colour table; with any other
// value colour pictures give 24 bits (blue, green, red) without colour table. Grey-scale pictures
// always give 8 bits with grey entries; CMYK pictures always give 24 bits.
//
// A picture wider than maxWidth or higher than maxHeight is decoded at 1/2, 1/4 or 1/8 of its size:
// with s = min(maxWidth * 64 / width, maxHeight * 64 / height), 1/2 when s > 32, 1/4 when s > 16,
// else 1/8.
//
// Nothing when the file cannot be opened or decoded, is cut short or breaks one of the limits
// above, or the result would not fit a PackedBitmap. Errors never end the process, and no message
// is shown (but see `problem`); libjpeg's warnings about damaged data that does not cut the picture short are ignored.
// `problem`, when given, then says why in a few words for the user ("too large: …", "damaged:
// Premature end of JPEG file").
std::optional<PackedBitmap> readJpeg(const std::string& path, int bits, int32_t maxWidth, int32_t maxHeight,
                                     std::string* problem = nullptr);
std::optional<PackedBitmap> readJpeg(std::span<const uint8_t> file, int bits, int32_t maxWidth, int32_t maxHeight,
                                     std::string* problem = nullptr);

}  // namespace zarno::media
