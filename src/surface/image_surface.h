#pragma once
// An image surface: one picture of 8-bit palette indices (or 16/24-bit colour for blending).
//
// A windowed surface is a packed bitmap in ordinary memory, one zero-filled block of
// height × stride + 1064 bytes: the 40-byte bitmap header, the 1024-byte colour table (blue,
// green, red, 0; a grey ramp at first) and the pixel rows, bottom line first. 16- and 24-bit
// pixels start right behind the header instead, and their header has no colour table.
//
// A top-down surface stands for a DirectDraw off-screen surface of full screen: no bitmap
// header, the pixel rows top line first, and a LogicalPalette of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "surface/logical_palette.h"

#include "platform/guarded_memory.h"

namespace zarno::surface {

enum class SurfaceKind { Windowed, TopDown };

// A copy of a surface's fields in the order the evaluation frame keeps them. Generated code
// reads bits, width, height and stride; the built-in `pal(0, …)` reads the palette or the
// colour table behind the header. Laid out by the platform's C rules: 32 bytes in the i386
// build, whose templates address the fields with fixed displacements, 56 in a 64-bit one.
struct SurfaceRecord {
  uintptr_t dib;            // address of the packed bitmap of a windowed surface, else 0
  const uint8_t* header;    // 40-byte bitmap header, colour table right behind it; or null
  uintptr_t ddSurface;      // non-zero for a top-down surface
  const uint8_t* palette;   // LogicalPalette record (version, count, entries), or null
  const uint8_t* bits;      // first byte of the pixel memory
  int32_t width;
  int32_t height;
  int32_t stride;
};
#if defined(__x86_64__)
static_assert(sizeof(SurfaceRecord) == 56);
static_assert(offsetof(SurfaceRecord, header) == 8);
static_assert(offsetof(SurfaceRecord, ddSurface) == 16);
static_assert(offsetof(SurfaceRecord, palette) == 24);
static_assert(offsetof(SurfaceRecord, bits) == 32);
static_assert(offsetof(SurfaceRecord, width) == 40);
static_assert(offsetof(SurfaceRecord, height) == 44);
static_assert(offsetof(SurfaceRecord, stride) == 48);
#else
static_assert(sizeof(SurfaceRecord) == 32);
static_assert(offsetof(SurfaceRecord, dib) == 0);
static_assert(offsetof(SurfaceRecord, header) == 4);
static_assert(offsetof(SurfaceRecord, ddSurface) == 8);
static_assert(offsetof(SurfaceRecord, palette) == 12);
static_assert(offsetof(SurfaceRecord, bits) == 16);
static_assert(offsetof(SurfaceRecord, width) == 20);
static_assert(offsetof(SurfaceRecord, height) == 24);
static_assert(offsetof(SurfaceRecord, stride) == 28);
#endif

class ImageSurface {
 public:
  static constexpr int kHeaderBytes = 40;
  static constexpr int kColourTableBytes = 1024;
  static constexpr int kPixelOffset8 = kHeaderBytes + kColourTableBytes;  // 1064
  static constexpr int kMaxDimension = 16384;
  static constexpr uint64_t kMaxBlockBytes = uint64_t{256} << 20;

  ImageSurface() = default;
  ~ImageSurface() = default;
  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;

  // Bytes from one row to the next: the row rounded up to a multiple of 4 bytes; 0 for a
  // depth other than 8, 16 or 24.
  static int32_t strideFor(int32_t width, int bitsPerPixel);

  // Replaces the contents with a new zero-filled surface. Fails, leaving the surface empty,
  // for a depth other than 8, 16 or 24, a side outside 1..16384 or a block over 256 MiB.
  bool create(int32_t width, int32_t height, int bitsPerPixel, SurfaceKind kind = SurfaceKind::Windowed);
  // Takes a packed 8-bit bitmap (header, colour table of colours-used entries, bottom-up
  // rows) as a windowed surface. A colour table shorter than 256 entries is widened, so the
  // surface always has the standard layout. Fails, leaving the surface as it was, for a
  // bitmap that is not uncompressed 8-bit or is shorter than its header says.
  bool adoptPackedBitmap(std::vector<uint8_t> bitmap);
  void destroy();

  // Pixel memory is ordinary memory for both kinds, so bits() is always valid; lock fails
  // only for an empty surface.
  bool lock() { return !isEmpty(); }
  bool unlock() { return !isEmpty(); }

  // The palette object if there is one, else the colour table of an 8-bit windowed surface.
  // False for an index outside 0..255 or when the surface has neither.
  bool setPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue);
  // 256 entries of red, green, blue and an ignored byte; false when fewer than 1024 bytes.
  bool setPalette(std::span<const uint8_t> rgbx);
  // Blue in the low byte, then green, then red.
  std::optional<uint32_t> getPaletteEntry(int index) const;

  // Makes this an 8-bit surface of the other's size and kind when it is not one already,
  // then copies the picture and all 256 palette entries. The other must be 8-bit.
  bool copyFrom(const ImageSurface& other);
  // True when every pixel byte (fill bytes at row ends excluded) equals the first one.
  // Every 307th byte is sampled first; pixel memory of 307 bytes or less is never uniform.
  bool isUniform() const;
  // This 16- or 24-bit surface := the blend of 8-bit surfaces a (weight) and b
  // (256 − weight) of this surface's size, through their palettes. Weight is clamped to 0..256.
  bool crossFade(const ImageSurface& a, const ImageSurface& b, int weight);
  // This 16- or 24-bit surface := the colours of the 8-bit surface `source`.
  bool convertFrom(const ImageSurface& source);
  // A packed 8-bit bitmap of the picture (for the clipboard); empty when there is none.
  std::vector<uint8_t> toPackedBitmap() const;

  bool isDirectDraw() const { return kind_ == SurfaceKind::TopDown && !pixels_.empty(); }
  bool isEmpty() const { return bits_ == nullptr; }
  SurfaceRecord record() const;

  uint8_t* bits() { return bits_; }
  const uint8_t* bits() const { return bits_; }
  // Picture line y, 0 being the top line, whatever the storage order; null outside.
  uint8_t* line(int32_t y);
  const uint8_t* line(int32_t y) const;
  // The bitmap header (colour table behind it) of a windowed surface, else null.
  uint8_t* header() { return kind_ == SurfaceKind::Windowed && !block_.empty() ? block_.data() : nullptr; }
  const uint8_t* header() const { return kind_ == SurfaceKind::Windowed && !block_.empty() ? block_.data() : nullptr; }
  // The packed bitmap of a windowed surface (header, colour table, pixels), else empty.
  std::span<const uint8_t> block() const { return block_; }
  LogicalPalette* palette() { return palette_.get(); }
  const LogicalPalette* palette() const { return palette_.get(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  int bitsPerPixel() const { return bitsPerPixel_; }

 private:
  bool blendInto(const ImageSurface& a, const ImageSurface& b, int weight);
  uint64_t pixelBytes() const { return static_cast<uint64_t>(stride_) * static_cast<uint64_t>(height_); }

  // With guard pages on, the last pixel row ends where an inaccessible page begins: generated
  // code that writes or reads past the picture faults at once.
  using Storage = platform::GuardedBytes;

  SurfaceKind kind_ = SurfaceKind::Windowed;
  Storage block_;   // windowed: the packed bitmap
  Storage pixels_;  // top-down: the pixel rows
  std::unique_ptr<LogicalPalette> palette_;
  uint8_t* bits_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int bitsPerPixel_ = 0;
};

}  // namespace zarno::surface
