#include "media/bmp_writer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "media/gif_encoder.h"

namespace zarno::media {
namespace {

void store16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void store32(uint8_t* at, uint32_t value) {
  store16(at, value);
  store16(at + 2, value >> 16);
}

}  // namespace

bool BmpWriter::write(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> pixels) {
  error_.clear();
  // Everything is checked before the file is touched, so a bad bitmap leaves an existing
  // file alone.
  const std::optional<BitmapInfo> info = readBitmapInfo(header, pixels, error_);
  if (!info) return false;

  const uint32_t headerBytes = static_cast<uint32_t>(info->header.size());
  std::array<uint8_t, kFileHeaderBytes> fileHeader{'B', 'M'};
  store32(&fileHeader[2], info->imageBytes + info->colourTableBytes + kFileHeaderBytes + headerBytes);
  store32(&fileHeader[10], headerBytes + info->colourTableBytes + kFileHeaderBytes);

  // The header's image size may be 0 for uncompressed rows; the file states the real one.
  std::array<uint8_t, 40> bitmapHeader{};
  std::memcpy(bitmapHeader.data(), info->header.data(), bitmapHeader.size());
  store32(&bitmapHeader[20], info->imageBytes);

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
