#pragma once
// Palettised frames turned into the pictures video encoders take, straight from the palette:
// each of the 256 colours is converted once a frame, then every pixel is a table look-up. Sizes
// that are whole multiples of the frame's are scaled here too, by repeating pixels (nearest
// neighbour at those sizes); any other size goes through libswscale.

#include <array>
#include <cstdint>
#include <span>

namespace zarno::media {

// One frame's palette in BT.601 limited range (Y 16..235, U and V 16..240), as libswscale
// converts a palette (the video says so in its colour tags).
struct YuvPalette {
  std::array<uint8_t, 256> y{}, u{}, v{};
};
// `palette` as 0x00RRGGBB (the top byte is ignored).
YuvPalette yuvPaletteOf(std::span<const uint32_t, 256> palette);

// Where a converted picture goes: up to three planes with their row strides in bytes.
struct PicturePlanes {
  uint8_t* data[3] = {};
  int linesize[3] = {};
};

// Whether an output of that size is the frame's pixels repeated a whole number of times in each
// direction (once included), which the converters below handle.
bool isWholeMultiple(int32_t width, int32_t height, int32_t outputWidth, int32_t outputHeight);

// Output rows [firstRow, endRow) of a 4:2:0 picture (Y full size, U and V half size both ways)
// from `indices` (width × height bytes, top down), scaled to outputWidth × outputHeight, both
// even and whole multiples of the frame's size. Each chroma sample is the mean of its 2×2 block:
// sharp pixel art keeps its colours at the edges instead of taking one pixel's. firstRow and
// endRow are even, so that slices of the rows can be converted on several threads at once.
void indexedToYuv420(const YuvPalette& palette, std::span<const uint8_t> indices, int32_t width, int32_t height,
                     int32_t outputWidth, int32_t outputHeight, const PicturePlanes& out, int32_t firstRow, int32_t endRow);

// Output rows [firstRow, endRow) of a BGR0 picture (4 bytes a pixel, the colours exact), scaled
// as above.
void indexedToBgr0(std::span<const uint32_t, 256> palette, std::span<const uint8_t> indices, int32_t width,
                   int32_t height, int32_t outputWidth, int32_t outputHeight, const PicturePlanes& out, int32_t firstRow,
                   int32_t endRow);

}  // namespace zarno::media
