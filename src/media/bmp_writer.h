#pragma once
// Writes a bitmap as a BMP file: the 14-byte file header, the 40-byte bitmap header, the colour
// table and the pixel rows as the surface keeps them (bottom-up, padded to 4 bytes).

#include <cstdint>
#include <span>
#include <string>

#include "media/image_writer.h"

namespace zarno::media {

class BmpWriter final : public ImageWriter {
 public:
  static constexpr uint32_t kFileHeaderBytes = surface::kBitmapFileHeaderBytes;

  bool write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) override;
  const std::string& error() const override { return error_; }

 private:
  std::string error_;
};

}  // namespace zarno::media
