#include "media/bmp_writer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "media/gif_encoder.h"

namespace zarno::media {

bool BmpWriter::write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  error_.clear();
  // Everything is checked before the file is touched, so a bad bitmap leaves an existing
  // file alone.
  const std::optional<BitmapInfo> info = readBitmapInfo(header, pixels, error_);
  if (!info) return false;

  const uint32_t headerBytes = static_cast<uint32_t>(info->header.size());
  std::array<uint8_t, kFileHeaderBytes> fileHeader{};
  const uint32_t pixelOffset = kFileHeaderBytes + headerBytes + info->colourTableBytes;
  surface::encodeBitmapFileHeader(fileHeader.data(), pixelOffset + info->imageBytes, pixelOffset);

  // The header's image size may be 0 for uncompressed rows; the file states the real one.
  std::array<uint8_t, surface::kBitmapHeaderBytes> bitmapHeader{};
  std::memcpy(bitmapHeader.data(), info->header.data(), bitmapHeader.size());
  surface::store32(&bitmapHeader[surface::bitmap_field::kImageSize], info->imageBytes);

  std::unique_ptr<FileSink> file = FileSink::create(path, error_);
  if (!file) return false;
  file->put(fileHeader);
  file->put(bitmapHeader);
  file->put(info->colourTable);
  file->put(info->pixels);
  if (!file->close()) {
    error_ = file->error().empty() ? "Writing the file \"" + path + "\" failed." : file->error() + ".";
    return false;
  }
  return true;
}

// The still writers live together here so that the factory sees both.
std::unique_ptr<ImageWriter> createStillWriter(int type) {
  switch (type) {
    case 0: return std::make_unique<BmpWriter>();
    case 1: return std::make_unique<GifEncoder>();
    default: return nullptr;
  }
}

}  // namespace zarno::media
