#include "media/bitmap_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "surface/bitmap_header.h"

namespace zarno::media {

std::optional<PackedBitmap> PackedBitmap::create(int32_t width, int32_t height, int bitsPerPixel, uint32_t colourCount) {
  if (width < 1 || width > kMaxBitmapSide || height < 1 || height > kMaxBitmapSide) return std::nullopt;
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) return std::nullopt;
  if (colourCount > 256) return std::nullopt;
  const uint64_t imageSize = uint64_t(strideFor(width, bitsPerPixel)) * uint64_t(height);
  const uint64_t total = kHeaderSize + uint64_t(colourCount) * 4 + imageSize;
  if (total > kMaxBitmapBytes) return std::nullopt;

  PackedBitmap bitmap;
  try {
    bitmap.bytes_.assign(std::size_t(total), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  surface::BitmapHeader fields;
  fields.width = width;
  fields.height = height;
  fields.bitsPerPixel = bitsPerPixel;
  fields.imageBytes = uint32_t(imageSize);
  fields.coloursUsed = colourCount;
  fields.coloursImportant = colourCount;  // all colours important
  surface::encodeBitmapHeader(bitmap.bytes_.data(), fields);
  return bitmap;
}

void PackedBitmap::setResolution(int32_t horizontal, int32_t vertical) {
  surface::store32(bytes_.data() + surface::bitmap_field::kXResolution, uint32_t(horizontal));
  surface::store32(bytes_.data() + surface::bitmap_field::kYResolution, uint32_t(vertical));
}

int32_t PackedBitmap::field32(std::size_t offset) const { return int32_t(surface::load32(bytes_.data() + offset)); }

int PackedBitmap::field16(std::size_t offset) const { return int(surface::load16(bytes_.data() + offset)); }

namespace {

constexpr std::size_t kFileHeaderSize = surface::kBitmapFileHeaderBytes;
constexpr std::size_t kReadPiece = 32768;

constexpr uint32_t kOldHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = surface::kBitmapHeaderBytes;
constexpr uint32_t kLargestHeaderSize = 124;  // BITMAPV5HEADER
constexpr uint32_t kOs2HeaderSize = 64;       // OS/2 2.x; its compression 3 is Huffman coding, not channel masks

// BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS; every other method (JPEG, PNG, alpha masks, CMYK) is refused.
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionMasks = 3;

uint16_t le16(const uint8_t* p) { return uint16_t(surface::load16(p)); }
uint32_t le32(const uint8_t* p) { return surface::load32(p); }

bool isKnownHeaderSize(uint32_t size) {
  switch (size) {
    case kOldHeaderSize:
    case kInfoHeaderSize:
    case 52:  // BITMAPV2INFOHEADER: 40 + three channel masks
    case 56:  // BITMAPV3INFOHEADER: + alpha mask
    case kOs2HeaderSize:
    case 108:  // BITMAPV4HEADER
    case kLargestHeaderSize:
      return true;
    default:
      return false;
  }
}

// Positioned reads from a file or from memory; reading past the end simply yields fewer bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual void seek(uint64_t offset) = 0;
  virtual std::size_t readPiece(uint8_t* out, std::size_t count) = 0;

  // Fills out in pieces of at most kReadPiece bytes; fewer bytes only at the end of the data.
  std::size_t read(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const std::size_t want = std::min(out.size() - done, kReadPiece);
      const std::size_t got = readPiece(out.data() + done, want);
      done += got;
      if (got < want) break;
    }
    return done;
  }
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> data) : data_(data) {}
  void seek(uint64_t offset) override { position_ = offset; }
  std::size_t readPiece(uint8_t* out, std::size_t count) override {
    if (position_ >= data_.size()) return 0;
    const std::size_t n = std::min<uint64_t>(count, data_.size() - position_);
    if (n == 0) return 0;
    std::memcpy(out, data_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::span<const uint8_t> data_;
  uint64_t position_ = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::ifstream& in) : in_(in) {}
  void seek(uint64_t offset) override {
    in_.clear();
    in_.seekg(std::streamoff(offset));
  }
  std::size_t readPiece(uint8_t* out, std::size_t count) override {
    in_.read(reinterpret_cast<char*>(out), std::streamsize(count));
    return std::size_t(in_.gcount());
  }

 private:
  std::ifstream& in_;
};

// The compressed pixel stream of a run-length file, byte by byte, bounded by its stated size.
class ByteStream {
 public:
  ByteStream(ByteSource& source, uint64_t limit) : source_(source), left_(limit), buffer_(kReadPiece) {}

  bool next(uint8_t& byte) {
    if (position_ == filled_) {
      if (left_ == 0) return false;
      const std::size_t want = std::size_t(std::min<uint64_t>(left_, buffer_.size()));
      filled_ = source_.read({buffer_.data(), want});
      position_ = 0;
      left_ = filled_ < want ? 0 : left_ - filled_;
      if (filled_ == 0) return false;
    }
    byte = buffer_[position_++];
    return true;
  }

 private:
  ByteSource& source_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// One colour channel of a 16- or 32-bit pixel: a run of contiguous bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;

  uint8_t expand(uint32_t pixel) const {
    const uint32_t value = (pixel & mask) >> shift;
    if (width >= 8) return uint8_t(value >> (width - 8));
    const uint32_t top = (1u << width) - 1;  // scaled so that the channel's maximum becomes 255
    return uint8_t((value * 255 + top / 2) / top);
  }
};

std::optional<Channel> channelFor(uint32_t mask, int bits) {
  if (mask == 0) return std::nullopt;
  if (bits == 16 && mask > 0xFFFF) return std::nullopt;
  Channel channel{mask, std::countr_zero(mask), std::popcount(mask)};
  if (uint64_t(mask >> channel.shift) != (uint64_t(1) << channel.width) - 1) return std::nullopt;
  return channel;
}

// What the file's headers say, after the old-style header has been widened.
struct BitmapInfo {
  bool oldStyle = false;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  int bits = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t horizontalResolution = 0;
  int32_t verticalResolution = 0;
  uint32_t coloursUsed = 0;
  std::array<uint32_t, 3> masks{};  // red, green, blue; meaningful with kCompressionMasks
};

bool isSupportedFormat(const BitmapInfo& info) {
  if (info.width < 1 || info.width > kMaxBitmapSide) return false;
  // A negative height marks a top-down file; INT32_MIN has no positive counterpart and fails here too.
  if (info.height == 0 || info.height < -kMaxBitmapSide || info.height > kMaxBitmapSide) return false;
  const bool topDown = info.height < 0;
  switch (info.compression) {
    case kCompressionNone:
      if (info.oldStyle) return info.bits == 1 || info.bits == 4 || info.bits == 8 || info.bits == 24;
      return info.bits == 1 || info.bits == 4 || info.bits == 8 || info.bits == 16 || info.bits == 24 || info.bits == 32;
    // Run-length data is bottom-up by definition; a top-down compressed file is malformed.
    case kCompressionRle8:
      return info.bits == 8 && !topDown;
    case kCompressionRle4:
      return info.bits == 4 && !topDown;
    case kCompressionMasks:
      return (info.bits == 16 || info.bits == 32) && info.headerSize != kOs2HeaderSize;
    default:
      return false;
  }
}

// The three channels of a 16- or 32-bit file; nothing when its masks are empty, overlap or have gaps.
std::optional<std::array<Channel, 3>> channelsFor(const BitmapInfo& info) {
  std::array<uint32_t, 3> masks = info.bits == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}   // 5-5-5
                                                  : std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};  // 8-8-8, top byte unused
  if (info.compression == kCompressionMasks) masks = info.masks;
  if ((masks[0] & masks[1]) | (masks[0] & masks[2]) | (masks[1] & masks[2])) return std::nullopt;
  std::array<Channel, 3> channels;
  for (int i = 0; i < 3; ++i) {
    const auto channel = channelFor(masks[i], info.bits);
    if (!channel) return std::nullopt;
    channels[i] = *channel;
  }
  return channels;
}

// Memory row of file row r: file rows run bottom-up unless the file is top-down.
std::size_t memoryRow(const BitmapInfo& info, int32_t fileRow, int32_t rows) {
  return std::size_t(info.height < 0 ? rows - 1 - fileRow : fileRow);
}

// Uncompressed rows that keep their depth are read straight into place; the file's row padding is
// dropped so that the block does not carry stray bytes, and so is a pixel the file cuts in half.
void readPlainRows(ByteSource& source, const BitmapInfo& info, PackedBitmap& bitmap) {
  const int32_t rows = bitmap.height();
  const std::size_t stride = std::size_t(bitmap.stride());
  const std::size_t used = std::size_t((int64_t(bitmap.width()) * bitmap.bitsPerPixel() + 7) / 8);
  const std::size_t pixelBytes = bitmap.bitsPerPixel() == 24 ? 3 : 1;
  std::span<uint8_t> pixels = bitmap.pixels();
  for (int32_t r = 0; r < rows; ++r) {
    std::span<uint8_t> row = pixels.subspan(memoryRow(info, r, rows) * stride, stride);
    const std::size_t got = source.read(row);
    const std::size_t whole = std::min(got, used) / pixelBytes * pixelBytes;
    std::fill(row.begin() + std::ptrdiff_t(whole), row.end(), uint8_t(0));
    if (got < stride) break;
  }
}

// 16- and 32-bit rows become blue, green, red bytes through the channel masks.
void readMaskedRows(ByteSource& source, const BitmapInfo& info, const std::array<Channel, 3>& channels, PackedBitmap& bitmap) {
  const int32_t rows = bitmap.height();
  const int32_t width = bitmap.width();
  const std::size_t stride = std::size_t(bitmap.stride());
  const std::size_t bytesPerPixel = std::size_t(info.bits / 8);
  std::vector<uint8_t> fileRow(std::size_t(PackedBitmap::strideFor(width, info.bits)));
  std::span<uint8_t> pixels = bitmap.pixels();
  for (int32_t r = 0; r < rows; ++r) {
    const std::size_t got = source.read(fileRow);
    // Only whole pixels; the rest of a short row stays 0.
    const int32_t present = int32_t(std::min<std::size_t>(got / bytesPerPixel, std::size_t(width)));
    uint8_t* out = pixels.data() + memoryRow(info, r, rows) * stride;
    for (int32_t x = 0; x < present; ++x) {
      const uint8_t* in = fileRow.data() + std::size_t(x) * bytesPerPixel;
      const uint32_t pixel = bytesPerPixel == 2 ? le16(in) : le32(in);
      out[3 * x + 0] = channels[2].expand(pixel);
      out[3 * x + 1] = channels[1].expand(pixel);
      out[3 * x + 2] = channels[0].expand(pixel);
    }
    if (got < fileRow.size()) break;
  }
}

// Run-length decoding into bottom-up rows. Pixels past the end of a row are dropped; once the position
// leaves the top of the image (by end-of-line or delta) decoding ends, as it does at the end of the data.
// Pixels the codes skip stay 0.
void decodeRunLength(ByteStream& in, bool fourBit, PackedBitmap& bitmap) {
  const uint32_t width = uint32_t(bitmap.width());
  const uint32_t height = uint32_t(bitmap.height());
  const std::size_t stride = std::size_t(bitmap.stride());
  uint8_t* const pixels = bitmap.pixels().data();
  uint32_t x = 0;
  uint32_t y = 0;

  // Every write goes through here: x < width and y < height hold, so it stays inside row y.
  auto put = [&](uint8_t value) {
    if (x >= width) return;
    uint8_t* row = pixels + std::size_t(y) * stride;
    if (fourBit) {
      uint8_t& pair = row[x / 2];
      pair = x % 2 == 0 ? uint8_t((pair & 0x0F) | (value << 4)) : uint8_t((pair & 0xF0) | (value & 0x0F));
    } else {
      row[x] = value;
    }
    ++x;
  };

  uint8_t count = 0;
  uint8_t code = 0;
  while (y < height && in.next(count) && in.next(code)) {
    if (count > 0) {  // a run: count pixels of one byte, alternating its two halves in 4-bit files
      for (uint32_t i = 0; i < count; ++i) put(fourBit ? uint8_t(i % 2 == 0 ? code >> 4 : code & 0x0F) : code);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta: right and up
        uint8_t dx = 0;
        uint8_t dy = 0;
        if (!in.next(dx) || !in.next(dy)) return;
        x = std::min(x + dx, width);
        y += dy;
        break;
      }
      default: {  // absolute: code literal pixels, padded to an even number of bytes
        const uint32_t bytes = fourBit ? (code + 1u) / 2 : code;
        for (uint32_t i = 0; i < bytes; ++i) {
          uint8_t byte = 0;
          if (!in.next(byte)) return;
          if (!fourBit) {
            put(byte);
            continue;
          }
          put(byte >> 4);
          if (2 * i + 1 < code) put(byte & 0x0F);
        }
        uint8_t pad = 0;
        if (bytes % 2 == 1 && !in.next(pad)) return;
        break;
      }
    }
  }
}

std::optional<BitmapInfo> readInfoHeader(ByteSource& source) {
  std::array<uint8_t, kLargestHeaderSize> h{};
  if (source.read({h.data(), 4}) != 4) return std::nullopt;
  BitmapInfo info;
  info.headerSize = le32(h.data());
  if (!isKnownHeaderSize(info.headerSize)) return std::nullopt;
  if (source.read({h.data() + 4, info.headerSize - 4}) != info.headerSize - 4) return std::nullopt;

  if (info.headerSize == kOldHeaderSize) {  // BITMAPCOREHEADER: unsigned 16-bit sizes, always bottom-up
    info.oldStyle = true;
    info.width = le16(h.data() + 4);
    info.height = le16(h.data() + 6);
    info.bits = le16(h.data() + 10);
    return info;
  }
  // The 40-byte header's fields stand at the front of every longer header too.
  const surface::BitmapHeader fields = surface::decodeBitmapHeader(h.data());
  info.width = fields.width;
  info.height = fields.height;
  info.bits = fields.bitsPerPixel;
  info.compression = fields.compression;
  info.imageSize = fields.imageBytes;
  info.horizontalResolution = fields.xResolution;
  info.verticalResolution = fields.yResolution;
  info.coloursUsed = fields.coloursUsed;
  if (info.compression == kCompressionMasks) {
    // Longer headers hold the masks in their bytes 40 to 51; the 40-byte header is followed by them.
    if (info.headerSize == kInfoHeaderSize && source.read({h.data() + 40, 12}) != 12) return std::nullopt;
    for (int i = 0; i < 3; ++i) info.masks[i] = le32(h.data() + 40 + 4 * i);
  }
  return info;
}

std::optional<PackedBitmap> refuse(std::string* problem, const char* why) {
  if (problem != nullptr) *problem = why;
  return std::nullopt;
}

std::optional<PackedBitmap> readBitmap(ByteSource& source, std::string* problem) {
  // The file header is optional: without "BM" the data is taken as a bare bitmap.
  std::array<uint8_t, kFileHeaderSize> fileHeader{};
  uint64_t headerStart = 0;
  uint64_t pixelOffset = 0;  // 0: not known, the pixels follow the colour table
  if (source.read(fileHeader) == kFileHeaderSize && fileHeader[0] == 'B' && fileHeader[1] == 'M') {
    headerStart = kFileHeaderSize;
    pixelOffset = le32(fileHeader.data() + surface::bitmap_file_field::kPixelOffset);
  } else {
    source.seek(0);
  }

  const auto info = readInfoHeader(source);
  if (!info) return refuse(problem, "damaged: its bitmap header is cut short or of an unknown kind");
  if (info->width > kMaxBitmapSide || info->height > kMaxBitmapSide || info->height < -kMaxBitmapSide) {
    return refuse(problem, "too large: a BMP picture may have at most 16384 pixels a side");
  }
  if (!isSupportedFormat(*info)) return refuse(problem, "damaged, or a kind of BMP picture that cannot be read");
  std::optional<std::array<Channel, 3>> channels;
  if (info->bits == 16 || info->bits == 32) {
    channels = channelsFor(*info);
    if (!channels) return refuse(problem, "damaged: its colour masks are unusable");
  }

  // All offsets in 64 bits: a four-byte count times an entry size must not wrap.
  const bool masksFollowHeader = info->headerSize == kInfoHeaderSize && info->compression == kCompressionMasks;
  const uint64_t tableStart = headerStart + info->headerSize + (masksFollowHeader ? 12 : 0);
  const uint64_t entrySize = info->oldStyle ? 3 : 4;
  const uint32_t depthColours = info->bits <= 8 ? 1u << info->bits : 0;
  const uint64_t statedColours = info->oldStyle || info->coloursUsed == 0 ? depthColours : info->coloursUsed;
  if (pixelOffset != 0 && pixelOffset < tableStart) return refuse(problem, "damaged: its pixels overlap its header");
  const uint64_t pixelStart = pixelOffset != 0 ? pixelOffset : tableStart + statedColours * entrySize;

  // Only the entries a pixel can name are kept, and only those before the pixels; colour tables of
  // 16-, 24- and 32-bit files are display hints and are skipped.
  const uint64_t coloursRead = std::min<uint64_t>({statedColours, depthColours, (pixelStart - tableStart) / entrySize});
  std::array<uint8_t, 256 * 4> fileTable{};
  source.seek(tableStart);
  if (source.read({fileTable.data(), std::size_t(coloursRead * entrySize)}) != coloursRead * entrySize) {
    return refuse(problem, "damaged: it is cut short in its colour table");
  }

  // A file that holds no pixel data at all is not a picture, however little of it is missing.
  uint8_t probe = 0;
  source.seek(pixelStart);
  if (source.read({&probe, 1}) != 1) return refuse(problem, "damaged: it holds no pixels");
  source.seek(pixelStart);

  const int outBits = info->bits == 16 || info->bits == 32 ? 24 : info->bits;
  auto bitmap = PackedBitmap::create(info->width, info->height < 0 ? -info->height : info->height, outBits, depthColours);
  if (!bitmap) return refuse(problem, "too large: a picture may take at most 256 MiB");
  bitmap->setResolution(info->horizontalResolution, info->verticalResolution);
  std::span<uint8_t> table = bitmap->colourTable();
  for (std::size_t i = 0; i < coloursRead; ++i) {
    const uint8_t* entry = fileTable.data() + i * entrySize;
    table[4 * i + 0] = entry[0];  // blue
    table[4 * i + 1] = entry[1];  // green
    table[4 * i + 2] = entry[2];  // red
  }

  try {
    if (info->compression == kCompressionRle8 || info->compression == kCompressionRle4) {
      // The image size of a compressed file is the length of its data; 0 leaves it to the end of the file.
      ByteStream stream(source, info->imageSize != 0 ? info->imageSize : std::numeric_limits<uint64_t>::max());
      decodeRunLength(stream, info->compression == kCompressionRle4, *bitmap);
    } else if (channels) {
      readMaskedRows(source, *info, *channels, *bitmap);
    } else {
      readPlainRows(source, *info, *bitmap);
    }
  } catch (const std::bad_alloc&) {
    return refuse(problem, "too large for the memory left");
  }
  return bitmap;
}

}  // namespace

std::optional<PackedBitmap> readBitmapFile(const std::string& path, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(problem, "it cannot be opened");
  FileSource source(in);
  return readBitmap(source, problem);
}

std::optional<PackedBitmap> readBitmapFile(std::span<const uint8_t> file, std::string* problem) {
  SpanSource source(file);
  return readBitmap(source, problem);
}

}  // namespace zarno::media
