/*
 * Turns a packed bitmap of 1, 4, 8 or 24 bits into an 8-bit surface whose palette runs from dark
 * to bright. toIndexed() first brings the pixels to one index byte each, 24-bit colours going
 * through a look-up table to a fixed palette. surfaceFromBitmap() then sorts the colours,
 * renumbers the indices to match and copies the lines across, resampling on the way when a size is
 * asked for. The rows stay bottom-up until that copy, which turns them over.
 */
#include "media/source_picture.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace zarno::media {
namespace {

struct Colour {
  uint8_t blue, green, red;
};

// Entry i of the palette 24-bit pictures are mapped through: 8 reds, 8 greens, 4 blues.
constexpr Colour fixedPaletteColour(int i) {
  // The low three bits of i are red, the next three green, the top two blue: entry 75 is red 96,
  // green 32, blue 64. The brightest entry, 255, is 224, 224, 192, so white comes out slightly
  // grey.
  return {static_cast<uint8_t>(64 * (i / 64)), static_cast<uint8_t>(32 * ((i / 8) % 8)), static_cast<uint8_t>(32 * (i % 8))};
}

int distance(const Colour& a, int red, int green, int blue) {
  const int r = a.red - red, g = a.green - green, b = a.blue - blue;
  return r * r + g * g + b * b;
}

// Nearest fixed-palette entry for every 5-bit-per-channel colour.
const std::array<uint8_t, 32768>& nearestFixedEntry() {
  // Built on the first call and kept, since it takes 32768 × 256 comparisons; later pictures only
  // look colours up.
  static const std::array<uint8_t, 32768> table = [] {
    std::array<uint8_t, 32768> t{};
    for (int key = 0; key < 32768; ++key) {
      const int red = ((key >> 10) & 31) * 255 / 31, green = ((key >> 5) & 31) * 255 / 31, blue = (key & 31) * 255 / 31;
      int best = 0, bestDistance = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const int d = distance(fixedPaletteColour(i), red, green, blue);
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      t[key] = static_cast<uint8_t>(best);
    }
    return t;
  }();
  return table;
}

// The picture as one index byte per pixel, rows bottom-up without padding, and its colours.
struct IndexedPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> indices;
  std::vector<Colour> colours;
};

IndexedPicture toIndexed(const PackedBitmap& bitmap) {
  IndexedPicture picture;
  picture.width = bitmap.width();
  picture.height = bitmap.height();
  const int bits = bitmap.bitsPerPixel();
  const int32_t stride = bitmap.stride();
  std::span<const uint8_t> pixels = bitmap.pixels();
  picture.indices.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
  if (bits == 24) {
    for (int i = 0; i < 256; ++i) picture.colours.push_back(fixedPaletteColour(i));
    const auto& nearest = nearestFixedEntry();
    for (int32_t row = 0; row < picture.height; ++row) {
      const uint8_t* line = pixels.data() + static_cast<size_t>(row) * stride;
      for (int32_t column = 0; column < picture.width; ++column) {
        const uint8_t* p = line + 3 * column;  // blue, green, red
        // Five bits of each channel, packed as the table's key: red 255, green 128, blue 0 gives
        // 31, 16, 0, so 32256.
        const int key = ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
        picture.indices[static_cast<size_t>(row) * picture.width + column] = nearest[key];
      }
    }
    return picture;
  }
  std::span<const uint8_t> table = bitmap.colourTable();
  // Table entries are four bytes, blue first; the fourth is not used, and a cut-off last entry is
  // skipped.
  for (size_t i = 0; i + 3 < table.size(); i += 4) picture.colours.push_back({table[i], table[i + 1], table[i + 2]});
  for (int32_t row = 0; row < picture.height; ++row) {
    const uint8_t* line = pixels.data() + static_cast<size_t>(row) * stride;
    for (int32_t column = 0; column < picture.width; ++column) {
      uint8_t index;
      if (bits == 8) {
        index = line[column];
      } else if (bits == 4) {
        index = (line[column / 2] >> (column % 2 == 0 ? 4 : 0)) & 0x0F;
      } else {
        index = (line[column / 8] >> (7 - column % 8)) & 1;
      }
      picture.indices[static_cast<size_t>(row) * picture.width + column] = index;
    }
  }
  return picture;
}

}  // namespace

bool surfaceFromBitmap(surface::ImageSurface& surface, const PackedBitmap& bitmap, int32_t maxWidth,
                       int32_t maxHeight) {
  // The old picture is gone even when a check below fails, so a caller who wants to keep it
  // converts into a surface of its own first.
  surface.destroy();
  const int bits = bitmap.bitsPerPixel();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (bitmap.width() < 1 || bitmap.height() < 1) return false;
  IndexedPicture picture = toIndexed(bitmap);
  if (picture.colours.empty()) return false;

  // Brightness order, so that an index reads as a grey level.
  std::vector<int> order(picture.colours.size());
  std::iota(order.begin(), order.end(), 0);
  auto brightness = [&picture](int i) {
    const Colour& c = picture.colours[i];
    // Weights of 5, 2 and 1 add up to 8, so white gives 255.
    return (5 * c.green + 2 * c.blue + c.red) / 8;
  };
  // Equally bright colours keep their table order, so the same bitmap gives the same indices each
  // time.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return brightness(a) < brightness(b); });
  // Pixel values beyond the colour table keep the initial 0 and so take the darkest colour.
  std::array<uint8_t, 256> newIndex{};
  for (size_t position = 0; position < order.size(); ++position) newIndex[order[position]] = static_cast<uint8_t>(position);

  const bool resample = !(maxWidth == kUnlimited && maxHeight == kUnlimited) &&
                        (picture.width != maxWidth || picture.height != maxHeight);
  const int32_t width = resample ? maxWidth : picture.width;
  const int32_t height = resample ? maxHeight : picture.height;
  if (width < 1 || height < 1 || width > surface::ImageSurface::kMaxDimension ||
      height > surface::ImageSurface::kMaxDimension) {
    return false;
  }
  if (!surface.create(width, height, 8)) return false;
  for (int32_t y = 0; y < height; ++y) {
    // Picture line y from the top; the indexed rows are stored bottom-up.
    const int64_t sourceLine = resample ? int64_t(y) * picture.height / height : y;
    const uint8_t* from = picture.indices.data() + static_cast<size_t>(picture.height - 1 - sourceLine) * picture.width;
    uint8_t* to = surface.line(y);
    for (int32_t x = 0; x < width; ++x) {
      // Integer scaling stays inside the picture: from 512 columns to 256, x = 255 reads column
      // 510.
      const int64_t column = resample ? int64_t(x) * picture.width / width : x;
      to[x] = newIndex[from[column]];
    }
  }
  // All 256 entries are set; places past the picture's own colours become black.
  for (size_t position = 0; position < 256; ++position) {
    const Colour c = position < order.size() ? picture.colours[order[position]] : Colour{0, 0, 0};
    surface.setPaletteEntry(static_cast<int>(position), c.red, c.green, c.blue);
  }
  return true;
}

}  // namespace zarno::media
