/*
 * Draws a picture as repeated, optionally mirrored tiles into a 32-bit pixel buffer, and fills
 * areas inside or around the output. The target's output rectangle maps canvas pixels to frame
 * coordinates, and the tiling maps those to picture pixels. tileLayout settles the tile size and
 * origin; drawSurface then builds one lookup table per axis and copies pixels through both. The
 * frame mapping is the same in the drawing and filling code, so filled edges line up with drawn
 * ones.
 */
#include "shell/surface_drawing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace zarno::shell {
namespace {

// Rounds towards minus infinity where C++ division truncates towards zero, so tiles left of or
// above the origin are numbered correctly: -1 / 100 gives -1, not 0. The divisor must not be zero.
int32_t floorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The rows and columns of the canvas that show the target, with the picture position each shows.
struct Span {
  int32_t first = 0;  // canvas coordinate
  std::vector<int32_t> source;  // picture coordinate per canvas coordinate from `first`, -1 outside
};

// Builds the table for one axis. With origin 0 and tile 100, frame position -1 falls in tile -1 at
// local position 99; mirrored, that odd tile flips it to 0, so neighbouring tiles meet at the same
// picture edge.
Span mapAxis(int32_t outputStart, int32_t outputEnd, int32_t frameStart, int32_t frameEnd, int32_t frameSize,
             int32_t outputSize, int32_t origin, int32_t tile, int32_t pictureSize, bool mirror) {
  Span span;
  span.first = outputStart;
  span.source.resize(static_cast<size_t>(std::max(0, outputEnd - outputStart)), -1);
  // 32-bit products where they fit: 64-bit division is a library call on i386.
  const auto scaled = [](int32_t value, int32_t num, int32_t den) {
    // Without scaling the value passes through unchanged, with no multiplication or division.
    if (num == den) return value;
    const int64_t product = static_cast<int64_t>(value) * num;
    return product <= INT32_MAX ? static_cast<int32_t>(product) / den : static_cast<int32_t>(product / den);
  };
  for (int32_t o = outputStart; o < outputEnd; ++o) {
    const int32_t f = scaled(o - outputStart, frameSize, outputSize);
    // Positions outside the target keep the -1 they were filled with, which drawSurface skips.
    if (f < frameStart || f >= frameEnd) continue;
    const int32_t index = floorDiv(f - origin, tile);
    int32_t local = f - origin - index * tile;
    if (mirror && (index & 1) != 0) local = tile - 1 - local;
    // Local is below tile, so the result stays below pictureSize: local 199 of a 200 tile showing
    // 100 pixels gives 99.
    span.source[static_cast<size_t>(o - outputStart)] = scaled(local, pictureSize, tile);
  }
  return span;
}

// Copies the top bits of each channel into its low bits, so the full range is reached: 31 becomes
// 248 | 7 = 255, and 0 stays 0.
inline uint32_t fromRgb565(uint16_t v) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return kOpaqueBlack | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

}  // namespace

int32_t Tiling::columnOf(int32_t x) const { return floorDiv(x - originX, tileWidth); }
int32_t Tiling::rowOf(int32_t y) const { return floorDiv(y - originY, tileHeight); }

// Stretching makes one tile of the whole target and takes precedence over centring.
Tiling tileLayout(PixelRect target, int32_t tileWidth, int32_t tileHeight, bool stretch, bool kaleidoscope,
                  bool centred) {
  Tiling tiling;
  tiling.target = target;
  tiling.kaleidoscope = kaleidoscope;
  tiling.originX = target.left;
  tiling.originY = target.top;
  if (stretch) {
    tileWidth = target.width();
    tileHeight = target.height();
  } else if (centred) {
    // Half of what is left over beside the whole tiles, towards zero; the tiling then begins a
    // tile less that much before the edge, so the picture sits in the middle.
    const auto shift = [](int32_t size, int32_t tile) {
      // A tile larger than the target is not centred; it starts at the target's edge.
      if (tile <= 0 || size < tile) return 0;
      const int32_t r = (size - size / tile * tile) / 2;
      // For size 1000 and tile 300, 100 is left over and r is 50. The origin moves back by 250, so
      // whole tiles run from 50 to 950.
      return r > 0 ? tile - r : 0;
    };
    tiling.originX -= shift(target.width(), tileWidth);
    tiling.originY -= shift(target.height(), tileHeight);
  }
  tiling.tileWidth = std::max(tileWidth, 0);
  tiling.tileHeight = std::max(tileHeight, 0);
  return tiling;
}

// The product is 64-bit to avoid overflow, and the output must not have zero width. With the
// output starting at 100 and 1600 wide, and a frame 800 wide, canvas column 500 is frame column
// 200.
int32_t frameColumn(const FrameTarget& target, int32_t outputX) {
  return static_cast<int32_t>(static_cast<int64_t>(outputX - target.output.left) * target.frameWidth /
                              target.output.width());
}
int32_t frameRow(const FrameTarget& target, int32_t outputY) {
  return static_cast<int32_t>(static_cast<int64_t>(outputY - target.output.top) * target.frameHeight /
                              target.output.height());
}

// Returns false when the surface, tiling or target has nothing to map, and true otherwise, even if
// no canvas pixel shows the tiling. The output rectangle must lie within the pixel buffer, since
// writes are not clipped here.
bool drawSurface(const surface::ImageSurface& surface, const Tiling& tiling, const FrameTarget& target, bool as565) {
  if (surface.isEmpty() || tiling.tileWidth <= 0 || tiling.tileHeight <= 0 || tiling.target.empty() ||
      target.output.empty() || target.frameWidth <= 0 || target.frameHeight <= 0)
    return false;
  const int bpp = surface.bitsPerPixel();
  const PixelRect& r = tiling.target;
  const Span columns = mapAxis(target.output.left, target.output.right, r.left, r.right, target.frameWidth,
                               target.output.width(), tiling.originX, tiling.tileWidth, surface.width(),
                               tiling.kaleidoscope);
  const Span rows = mapAxis(target.output.top, target.output.bottom, r.top, r.bottom, target.frameHeight,
                            target.output.height(), tiling.originY, tiling.tileHeight, surface.height(),
                            tiling.kaleidoscope);
  // The canvas columns that show the target: one run, since the mapping is monotonic.
  size_t firstColumn = 0;
  while (firstColumn < columns.source.size() && columns.source[firstColumn] < 0) ++firstColumn;
  size_t endColumn = columns.source.size();
  while (endColumn > firstColumn && columns.source[endColumn - 1] < 0) --endColumn;
  if (firstColumn == endColumn) return true;

  std::array<uint32_t, 256> palette{};
  if (bpp == 8) {
    // A missing palette entry becomes opaque black.
    for (int i = 0; i < 256; ++i) palette[i] = kOpaqueBlack | surface.getPaletteEntry(i).value_or(0);
    // Reduces the palette to 5-6-5 precision and expands it again: a channel value of 100 becomes
    // 99 in red and blue and 101 in green. Surfaces of other depths ignore this flag.
    if (as565) {
      for (uint32_t& p : palette) {
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        p = fromRgb565(static_cast<uint16_t>((r / 8) << 11 | (g / 4) << 5 | b / 8));
      }
    }
  }
  // Each picture row shown is turned into 32-bit colour once, then spread over the canvas row.
  std::vector<uint32_t> colours(static_cast<size_t>(surface.width()));
  const size_t runBytes = (endColumn - firstColumn) * sizeof(uint32_t);
  // Within this run no entry is -1, so the loops below can index the picture row without a test.
  const int32_t* sx = columns.source.data() + firstColumn;
  const size_t n = endColumn - firstColumn;
  const uint32_t* previousOut = nullptr;
  int32_t previousSource = -1;
  for (size_t i = 0; i < rows.source.size(); ++i) {
    const int32_t sy = rows.source[i];
    if (sy < 0) continue;
    uint32_t* out = target.pixels + static_cast<size_t>(rows.first + static_cast<int32_t>(i)) * target.stride +
                    columns.first + firstColumn;
    // Zoomed rows repeat the row above them.
    if (sy == previousSource && previousOut != nullptr) {
      std::memcpy(out, previousOut, runBytes);
      previousOut = out;
      continue;
    }
    const uint8_t* line = surface.line(sy);
    uint32_t* c = colours.data();
    const int32_t w = surface.width();
    if (bpp == 8) {
      // Palette lookups are as cheap as the spreading: one pass.
      for (size_t x = 0; x < n; ++x) out[x] = palette[line[sx[x]]];
      previousOut = out;
      previousSource = sy;
      continue;
    }
    // 24-bit pixels are stored as blue, green, red. Depths other than 8 and 24 are read as
    // little-endian 16-bit 5-6-5.
    if (bpp == 24) {
      for (int32_t x = 0; x < w; ++x, line += 3)
        c[x] = kOpaqueBlack | uint32_t{line[2]} << 16 | uint32_t{line[1]} << 8 | line[0];
    } else {
      for (int32_t x = 0; x < w; ++x, line += 2) c[x] = fromRgb565(static_cast<uint16_t>(line[0] | line[1] << 8));
    }
    for (size_t x = 0; x < n; ++x) out[x] = c[sx[x]];
    previousOut = out;
    previousSource = sy;
  }
  return true;
}

// The area is in frame coordinates, so each output pixel is mapped back and tested; one frame
// pixel may cover several canvas pixels.
void fillFrameRect(const FrameTarget& target, PixelRect area, uint32_t colour) {
  if (target.output.empty() || area.empty()) return;
  for (int32_t oy = target.output.top; oy < target.output.bottom; ++oy) {
    const int32_t fy = frameRow(target, oy);
    if (fy < area.top || fy >= area.bottom) continue;
    uint32_t* row = target.pixels + static_cast<size_t>(oy) * target.stride;
    for (int32_t ox = target.output.left; ox < target.output.right; ++ox) {
      const int32_t fx = frameColumn(target, ox);
      if (fx >= area.left && fx < area.right) row[ox] = colour;
    }
  }
}

void fillOutsideOutput(const FrameTarget& target, int32_t canvasWidth, int32_t canvasHeight, uint32_t colour) {
  const PixelRect& o = target.output;
  for (int32_t y = 0; y < canvasHeight; ++y) {
    uint32_t* row = target.pixels + static_cast<size_t>(y) * target.stride;
    if (y < o.top || y >= o.bottom) {
      std::fill(row, row + canvasWidth, colour);
    } else {
      // Clamping keeps both fills inside the row when the output reaches beyond the canvas. An
      // output as wide as the canvas makes both of them empty.
      std::fill(row, row + std::clamp(o.left, 0, canvasWidth), colour);
      std::fill(row + std::clamp(o.right, 0, canvasWidth), row + canvasWidth, colour);
    }
  }
}

}  // namespace zarno::shell
