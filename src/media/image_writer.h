#pragma once
// Still-image writers. They are handed a bitmap as a windowed image surface keeps it: a 40-byte
// header with its colour table (blue, green, red, 0 per entry) and bottom-up rows padded to 4
// bytes (surface/bitmap_header.h reads and checks it).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "surface/bitmap_header.h"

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

// The bitmap a writer is handed is checked by the one header module.
using surface::bitmapColourCount;
using surface::BitmapInfo;
using surface::readBitmapHeader;
using surface::readBitmapInfo;

}  // namespace zarno::media
