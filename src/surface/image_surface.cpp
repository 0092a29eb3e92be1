/*
 * Holds a picture of 8, 16 or 24 bits per pixel in one of two layouts: a windowed surface is a
 * single packed-bitmap block with its rows bottom-up, the other kind has bare top-down rows and a
 * separate palette object. create and adoptPackedBitmap set up the storage together with bits_,
 * which points into it and must change with it. Copying and blending go through line and the
 * palette entry calls, which hide the layout, so the two kinds can be mixed. Failure shows as
 * false or an empty result, and running out of memory is caught here as well.
 */
#include "surface/image_surface.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "surface/bitmap_header.h"

namespace zarno::surface {
static_assert(ImageSurface::kHeaderBytes == kBitmapHeaderBytes);

namespace {

// Header of a packed bitmap; 8-bit bitmaps carry a full 256-entry colour table.
void writeHeader(uint8_t* header, int32_t width, int32_t height, int bitsPerPixel, uint32_t imageBytes) {
  // Deeper bitmaps store 0 colours, which tells a reader that the pixels follow the header
  // directly.
  const uint32_t colours = bitsPerPixel == 8 ? 256 : 0;
  BitmapHeader fields;
  fields.width = width;
  fields.height = height;
  fields.bitsPerPixel = bitsPerPixel;
  fields.imageBytes = imageBytes;
  fields.coloursUsed = colours;
  fields.coloursImportant = colours;
  encodeBitmapHeader(header, fields);
}

uint8_t red(uint32_t bgr) { return static_cast<uint8_t>(bgr >> 16); }
uint8_t green(uint32_t bgr) { return static_cast<uint8_t>(bgr >> 8); }
uint8_t blue(uint32_t bgr) { return static_cast<uint8_t>(bgr); }

}  // namespace

int32_t ImageSurface::strideFor(int32_t width, int bitsPerPixel) {
  if (width < 0 || (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24)) return 0;
  // Rows are padded to 4 bytes: 5 pixels take 8 bytes at 8 bits and 16 (from 15) at 24 bits. The
  // product is formed in 64 bits, so a large width cannot overflow before the range check.
  const int64_t stride = (int64_t{width} * (bitsPerPixel / 8) + 3) / 4 * 4;
  return stride > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(stride);
}

bool ImageSurface::create(int32_t width, int32_t height, int bitsPerPixel, SurfaceKind kind) {
  // The old picture goes first, so a rejected size or depth also leaves the surface empty.
  destroy();
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24) return false;
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return false;
  const int32_t stride = strideFor(width, bitsPerPixel);
  const uint64_t pixelBytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  // Room for the header and a full colour table is counted for every depth and kind, which keeps
  // the size limit the same for all of them.
  const uint64_t blockBytes = pixelBytes + kPixelOffset8;
  if (blockBytes > kMaxBlockBytes) return false;

  try {
    if (kind == SurfaceKind::Windowed) {
      block_.assign(static_cast<std::size_t>(blockBytes), 0);
      uint8_t* header = block_.data();
      writeHeader(header, width, height, bitsPerPixel, static_cast<uint32_t>(pixelBytes));
      if (bitsPerPixel == 8) {
        for (int i = 0; i < 256; ++i) {
          uint8_t* entry = header + kHeaderBytes + 4 * i;
          // New windowed surfaces start with a grey ramp; the fourth byte of each entry stays 0
          // from the assign.
          entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        }
        bits_ = header + kPixelOffset8;
      } else {
        bits_ = header + kHeaderBytes;
      }
    } else {
      palette_ = std::make_unique<LogicalPalette>();
      pixels_.assign(static_cast<std::size_t>(pixelBytes), 0);
      bits_ = pixels_.data();
    }
  } catch (const std::bad_alloc&) {
    // The palette may exist already when the pixel allocation fails; destroy drops such a
    // half-built state.
    destroy();
    return false;
  }
  kind_ = kind;
  width_ = width;
  height_ = height;
  stride_ = stride;
  bitsPerPixel_ = bitsPerPixel;
  return true;
}

// Takes over an 8-bit uncompressed bottom-up bitmap and brings it to the standard layout with 256
// table entries. The current picture is replaced only after all checks and allocations have
// succeeded, so a refusal leaves it as it was.
bool ImageSurface::adoptPackedBitmap(std::vector<uint8_t> bitmap) {
  if (bitmap.size() < static_cast<std::size_t>(kHeaderBytes)) return false;
  const uint8_t* header = bitmap.data();
  const BitmapHeader fields = decodeBitmapHeader(header);
  const int32_t width = fields.width;
  const int32_t height = fields.height;
  if (load32(header + bitmap_field::kSize) != kHeaderBytes || fields.bitsPerPixel != 8 || fields.compression != 0)
    return false;
  // A negative height, which marks top-down rows in a bitmap header, is refused here too.
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return false;
  const uint32_t colours = bitmapColourCount(fields.coloursUsed, 8);
  if (colours > 256) return false;

  const int32_t stride = strideFor(width, 8);
  const uint64_t pixelBytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  const uint64_t tableBytes = 4 * uint64_t{colours};
  if (pixelBytes + kPixelOffset8 > kMaxBlockBytes) return false;
  // Bytes beyond the pixels are accepted and later left out of the block.
  if (bitmap.size() < kHeaderBytes + tableBytes + pixelBytes) return false;

  // Both fit in 32 bits: the block is at most 256 MiB.
  const auto tableSize = static_cast<std::size_t>(tableBytes);
  const auto pixelSize = static_cast<std::size_t>(pixelBytes);
  Storage block;
  try {
    // Only a bitmap that already has the exact layout can be taken without copying.
    if (colours == 256 && bitmap.size() == kPixelOffset8 + pixelBytes) {
      block = std::move(bitmap);
    } else {
      // A short table is widened: with 16 colours the source pixels start at byte 40 + 64 = 104
      // and move to kPixelOffset8, while the entries not supplied stay black.
      block.assign(kPixelOffset8 + pixelSize, 0);
      std::memcpy(block.data(), bitmap.data(), kHeaderBytes + tableSize);
      std::memcpy(block.data() + kPixelOffset8, bitmap.data() + kHeaderBytes + tableSize, pixelSize);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The block now has the standard layout; make the header say so.
  store32(block.data() + bitmap_field::kImageSize, static_cast<uint32_t>(pixelBytes));
  store32(block.data() + bitmap_field::kColoursUsed, 256);
  store32(block.data() + bitmap_field::kColoursImportant, 256);

  // Nothing after this point can refuse the bitmap. destroy also drops a separate palette, which
  // the entry calls would otherwise prefer to the block's colour table.
  destroy();
  block_ = std::move(block);
  kind_ = SurfaceKind::Windowed;
  bits_ = block_.data() + kPixelOffset8;
  width_ = width;
  height_ = height;
  stride_ = stride;
  bitsPerPixel_ = 8;
  return true;
}

void ImageSurface::destroy() {
  block_ = Storage();
  pixels_ = Storage();
  palette_.reset();
  kind_ = SurfaceKind::Windowed;
  bits_ = nullptr;
  width_ = height_ = stride_ = 0;
  bitsPerPixel_ = 0;
}

bool ImageSurface::setPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
  if (index < 0 || index >= 256) return false;
  // A separate palette takes precedence and accepts entries at every depth.
  if (palette_) {
    palette_->setEntry(index, red, green, blue);
    return true;
  }
  // 16- and 24-bit windowed surfaces have no colour table: their pixels follow the header.
  if (header() == nullptr || bitsPerPixel_ != 8) return false;
  // The table stores blue first, the reverse of the argument order.
  uint8_t* entry = header() + kHeaderBytes + 4 * index;
  entry[0] = blue;
  entry[1] = green;
  entry[2] = red;
  entry[3] = 0;
  return true;
}

bool ImageSurface::setPalette(std::span<const uint8_t> rgbx) {
  if (rgbx.size() < static_cast<std::size_t>(kColourTableBytes)) return false;
  // Whether an entry can be set depends on the surface, not on the index, so a refusal comes at
  // entry 0 before anything has changed.
  for (int i = 0; i < 256; ++i)
    if (!setPaletteEntry(i, rgbx[4 * i], rgbx[4 * i + 1], rgbx[4 * i + 2])) return false;
  return true;
}

std::optional<uint32_t> ImageSurface::getPaletteEntry(int index) const {
  if (index < 0 || index >= 256) return std::nullopt;
  uint8_t bgr[3];
  if (palette_) {
    palette_->getEntry(index, bgr);
  } else if (header() != nullptr && bitsPerPixel_ == 8) {
    std::memcpy(bgr, header() + kHeaderBytes + 4 * index, 3);
  } else {
    return std::nullopt;
  }
  // Blue ends up in the low byte: blue 1, green 2 and red 3 give 0x030201, the order that red,
  // green and blue above take apart.
  return uint32_t{bgr[0]} | (uint32_t{bgr[1]} << 8) | (uint32_t{bgr[2]} << 16);
}

uint8_t* ImageSurface::line(int32_t y) {
  // as_const selects the const overload, so the row arithmetic exists once; casting const away is
  // allowed because this object is not const.
  return const_cast<uint8_t*>(std::as_const(*this).line(y));
}

const uint8_t* ImageSurface::line(int32_t y) const {
  if (bits_ == nullptr || y < 0 || y >= height_) return nullptr;
  const int32_t row = kind_ == SurfaceKind::Windowed ? height_ - 1 - y : y;
  return bits_ + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_);
}

bool ImageSurface::copyFrom(const ImageSurface& other) {
  if (&other == this) return !isEmpty();
  if (other.isEmpty() || other.bitsPerPixel_ != 8) return false;
  // A target that already fits keeps its own kind; only a newly created one takes the kind of the
  // source.
  if (isEmpty() || bitsPerPixel_ != 8 || width_ != other.width_ || height_ != other.height_) {
    if (!create(other.width_, other.height_, 8, other.kind_)) return false;
  }
  // Line by line, so that a windowed and a top-down surface still show the same picture.
  for (int32_t y = 0; y < height_; ++y) std::memcpy(line(y), other.line(y), static_cast<std::size_t>(width_));
  for (int i = 0; i < 256; ++i) {
    const std::optional<uint32_t> entry = other.getPaletteEntry(i);
    if (entry) setPaletteEntry(i, red(*entry), green(*entry), blue(*entry));
  }
  return true;
}

bool ImageSurface::isUniform() const {
  if (isEmpty()) return false;
  const uint64_t size = pixelBytes();
  const uint64_t rowBytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(bitsPerPixel_ / 8);
  // Bytes are compared, not colours: two indices with the same palette colour differ, and a 24-bit
  // surface needs equal blue, green and red.
  const uint8_t first = bits_[0];
  // Row padding is left out of the comparison. A step that reaches past the data answers false, so
  // a surface of at most 307 pixel bytes does not count as uniform.
  const auto sameWithStep = [&](uint64_t step) {
    if (step == 0 || step >= size) return false;
    for (uint64_t i = step; i < size; i += step)
      if (i % static_cast<uint64_t>(stride_) < rowBytes && bits_[i] != first) return false;
    return true;
  };
  // The sparse pass comes first because it rejects most varied pictures after a few reads; only
  // the full pass can confirm uniformity.
  return sameWithStep(307) && sameWithStep(1);
}

bool ImageSurface::crossFade(const ImageSurface& a, const ImageSurface& b, int weight) {
  // The weight is the share of a in 256ths: 256 shows a alone, 0 shows b alone.
  return blendInto(a, b, std::clamp(weight, 0, 256));
}

// At weight 256 the blend returns the colour of the source exactly, so one loop serves both uses.
bool ImageSurface::convertFrom(const ImageSurface& source) { return blendInto(source, source, 256); }

bool ImageSurface::blendInto(const ImageSurface& a, const ImageSurface& b, int weight) {
  // The target must be deeper than the 8-bit sources, so it can never be one of them and no row is
  // overwritten while still being read.
  if (isEmpty() || (bitsPerPixel_ != 16 && bitsPerPixel_ != 24)) return false;
  for (const ImageSurface* s : {&a, &b})
    if (s->isEmpty() || s->bitsPerPixel_ != 8 || s->width_ != width_ || s->height_ != height_) return false;

  // Both palettes are fetched once up front, which spares two checked lookups per pixel.
  std::array<uint32_t, 256> entriesA{};
  std::array<uint32_t, 256> entriesB{};
  for (int i = 0; i < 256; ++i) {
    const std::optional<uint32_t> ea = a.getPaletteEntry(i);
    const std::optional<uint32_t> eb = b.getPaletteEntry(i);
    if (!ea || !eb) return false;
    entriesA[i] = *ea;
    entriesB[i] = *eb;
  }

  const int other = 256 - weight;
  // The two weights add up to 256, so the result stays within a byte: weight 64 with 200 and 100
  // gives (12800 + 19200) / 256 = 125.
  const auto mix = [&](uint8_t ca, uint8_t cb) { return static_cast<uint8_t>((weight * ca + other * cb) / 256); };
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* rowA = a.line(y);
    const uint8_t* rowB = b.line(y);
    uint8_t* out = line(y);
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t ea = entriesA[rowA[x]];
      const uint32_t eb = entriesB[rowB[x]];
      const uint8_t r = mix(red(ea), red(eb));
      const uint8_t g = mix(green(ea), green(eb));
      const uint8_t bl = mix(blue(ea), blue(eb));
      if (bitsPerPixel_ == 24) {
        out[0] = bl;
        out[1] = g;
        out[2] = r;
        out += 3;
      } else {  // 5-6-5, little-endian
        // The low bits are cut off, not rounded: red 200, green 100, blue 50 become 25, 25 and 6,
        // stored as 0xCB26.
        store16(out, (uint32_t{r} / 8u) << 11 | (uint32_t{g} / 4u) << 5 | uint32_t{bl} / 8u);
        out += 2;
      }
    }
  }
  return true;
}

std::vector<uint8_t> ImageSurface::toPackedBitmap() const {
  if (isEmpty()) return {};
  try {
    // A windowed block is a packed bitmap already; the other kind is assembled below, at 8 bits
    // only.
    if (kind_ == SurfaceKind::Windowed) return std::vector<uint8_t>(block_.begin(), block_.end());
    if (bitsPerPixel_ != 8) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(strideFor(width_, 8));
    const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(height_);
    std::vector<uint8_t> out(kPixelOffset8 + imageBytes, 0);
    writeHeader(out.data(), width_, height_, 8, static_cast<uint32_t>(imageBytes));
    for (int i = 0; i < 256; ++i) {
      // The optional always has a value here: the index is in range and create gives this kind its
      // palette.
      const uint32_t entry = *getPaletteEntry(i);
      uint8_t* at = out.data() + kHeaderBytes + 4 * i;
      at[0] = blue(entry);
      at[1] = green(entry);
      at[2] = red(entry);
    }
    // Top-down rows are written in reverse to make them bottom-up, and the padding keeps its
    // zeros.
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(out.data() + kPixelOffset8 + static_cast<std::size_t>(height_ - 1 - y) * rowBytes, line(y),
                  static_cast<std::size_t>(width_));
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The record borrows addresses inside this surface, so it has to be taken again after create,
// adoptPackedBitmap or destroy.
SurfaceRecord ImageSurface::record() const {
  const auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  SurfaceRecord r{};
  r.dib = header() != nullptr ? address(block_.data()) : 0;
  r.header = header();
  r.ddSurface = isDirectDraw() ? address(pixels_.data()) : 0;
  r.palette = palette_ ? palette_->record() : nullptr;
  r.bits = bits_;
  r.width = width_;
  r.height = height_;
  r.stride = stride_;
  return r;
}

}  // namespace zarno::surface
