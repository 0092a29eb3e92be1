#pragma once
// Source pictures: turning a decoded picture into the 8-bit surface benes sample with [x,y],
// its colour table sorted by brightness so that benes can read the indices as grey levels.

#include <cstdint>
#include <limits>

#include "media/bitmap_reader.h"
#include "surface/image_surface.h"

namespace zarno::media {

inline constexpr int32_t kUnlimited = std::numeric_limits<int32_t>::max();

// Makes `surface` an 8-bit windowed surface of `bitmap`: other depths are mapped to 8 bits (24
// bits through a fixed 256-colour palette, nearest colour), the colour table is sorted by
// brightness with the pixels renumbered, and the picture is resampled to exactly
// maxWidth × maxHeight (nearest neighbour) unless both are kUnlimited. The surface is emptied
// first; false when the bitmap cannot be converted.
bool surfaceFromBitmap(surface::ImageSurface& surface, const PackedBitmap& bitmap, int32_t maxWidth = kUnlimited,
                       int32_t maxHeight = kUnlimited);

}  // namespace zarno::media
