/*
 * Turns palettised frames into YUV 4:2:0 or BGR0 pictures by table look-up. The BT.601 weights are
 * worked out at compile time as integers, yuvPaletteOf applies them once to each of the 256
 * colours, and the two converters then look colours up pixel by pixel. Both converters insist on
 * isWholeMultiple, find the source row of output row y as y / down, and write only the rows asked
 * for. They keep no state between calls, so separate slices of one picture do not depend on each
 * other.
 */
#include "media/video_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/check.h"

namespace zarno::media {

namespace {

// BT.601 in 15-bit fixed point, scaled to the limited range (219 steps of Y, 224 of U and V) as
// libswscale scales it.
constexpr int kShift = 15;
// Rounds half away from zero, because int() alone cuts towards zero and would pull the negative U
// and V weights off. For example fixed(0.299, 219) is 8414.4, stored as 8414.
constexpr int fixed(double weight, double steps) {
  const double scaled = weight * steps / 255 * (1 << kShift);
  return int(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;
constexpr int kRy = fixed(kKr, 219), kGy = fixed(kKg, 219), kBy = fixed(kKb, 219);
// The rounded U weights are -4857, -9535 and 14392, which add up to 0, so a grey gets exactly the
// offset 128.
constexpr int kRu = fixed(-kKr / (2 * (1 - kKb)), 224), kGu = fixed(-kKg / (2 * (1 - kKb)), 224), kBu = fixed(0.5, 224);
constexpr int kRv = fixed(0.5, 224), kGv = fixed(-kKg / (2 * (1 - kKr)), 224), kBv = fixed(-kKb / (2 * (1 - kKr)), 224);
constexpr int kHalf = 1 << (kShift - 1);

// The offset is shifted up to the weights' scale and kHalf makes the final shift round to nearest.
// White gives Y as (28141 * 255 + (16 << 15) + 16384) >> 15 = 235.
uint8_t level(int r, int g, int b, int ry, int gy, int by, int offset) {
  return uint8_t(std::clamp((ry * r + gy * g + by * b + (offset << kShift) + kHalf) >> kShift, 0, 255));
}

}  // namespace

YuvPalette yuvPaletteOf(std::span<const uint32_t, 256> palette) {
  YuvPalette yuv;
  for (size_t i = 0; i < 256; ++i) {
    const int r = int(palette[i] >> 16 & 0xFF), g = int(palette[i] >> 8 & 0xFF), b = int(palette[i] & 0xFF);
    yuv.y[i] = level(r, g, b, kRy, kGy, kBy, 16);
    yuv.u[i] = level(r, g, b, kRu, kGu, kBu, 128);
    yuv.v[i] = level(r, g, b, kRv, kGv, kBv, 128);
  }
  return yuv;
}

// The tests for a positive size come first, so the remainders never divide by zero. 320 × 200 to
// 640 × 600 passes (2 across, 3 down); 320 × 200 to 500 × 400 does not.
bool isWholeMultiple(int32_t width, int32_t height, int32_t outputWidth, int32_t outputHeight) {
  return width > 0 && height > 0 && outputWidth >= width && outputHeight >= height && outputWidth % width == 0 &&
         outputHeight % height == 0;
}

void indexedToYuv420(const YuvPalette& palette, std::span<const uint8_t> indices, int32_t width, int32_t height,
                     int32_t outputWidth, int32_t outputHeight, const PicturePlanes& out, int32_t firstRow, int32_t endRow) {
  // Even output sizes and even row bounds, because each U and V sample covers a 2×2 block and the
  // loop takes rows in pairs.
  ZARNO_CHECK(isWholeMultiple(width, height, outputWidth, outputHeight) && outputWidth % 2 == 0 && outputHeight % 2 == 0);
  ZARNO_CHECK(firstRow % 2 == 0 && endRow % 2 == 0 && endRow <= outputHeight && indices.size() >= size_t(width) * size_t(height));
  const int32_t across = outputWidth / width, down = outputHeight / height;
  // U and V of an entry side by side in one word, so that four entries add up in one go (each
  // sum stays below 1024, inside its half).
  std::array<uint32_t, 256> chroma;
  for (size_t i = 0; i < 256; ++i) chroma[i] = uint32_t(palette.u[i]) | uint32_t(palette.v[i]) << 16;
  // The frame's indices along an output row: the row itself at the frame's size, else each
  // pixel repeated.
  std::vector<uint8_t> wide(across == 1 ? 0 : size_t(outputWidth) * 2);
  // `half` picks one of the two row buffers in `wide`, so that widening the bottom row leaves the
  // top row, still in use, untouched.
  auto sourceRow = [&](int32_t y, int32_t half) -> const uint8_t* {
    // With down = 3, output rows 0 to 2 all read source row 0.
    const uint8_t* row = indices.data() + size_t(y / down) * size_t(width);
    if (across == 1) return row;
    uint8_t* to = wide.data() + size_t(half) * size_t(outputWidth);
    for (int32_t x = 0; x < width; ++x, to += across) std::memset(to, row[x], size_t(across));
    return wide.data() + size_t(half) * size_t(outputWidth);
  };
  const uint8_t* ys = palette.y.data();
  for (int32_t y = firstRow; y < endRow; y += 2) {
    const uint8_t* top = sourceRow(y, 0);
    const uint8_t* bottom = sourceRow(y + 1, 1);
    for (int32_t half = 0; half < 2; ++half) {
      const uint8_t* from = half == 0 ? top : bottom;
      uint8_t* luma = out.data[0] + ptrdiff_t(y + half) * out.linesize[0];
      for (int32_t x = 0; x < outputWidth; ++x) luma[x] = ys[from[x]];
    }
    uint8_t* u = out.data[1] + ptrdiff_t(y / 2) * out.linesize[1];
    uint8_t* v = out.data[2] + ptrdiff_t(y / 2) * out.linesize[2];
    for (int32_t x = 0; x < outputWidth / 2; ++x) {
      // The constant adds 2 to each half, so that dividing by 4 rounds to nearest: U values 100,
      // 101, 101, 101 give 405 >> 2 = 101.
      const uint32_t sum = chroma[top[2 * x]] + chroma[top[2 * x + 1]] + chroma[bottom[2 * x]] + chroma[bottom[2 * x + 1]] +
                           0x00020002u;
      // The cast drops the bits of V that the shift leaves above the low byte; V itself starts at
      // bit 16, hence 16 + 2 below.
      u[x] = uint8_t(sum >> 2);
      v[x] = uint8_t(sum >> 18);
    }
  }
}

void indexedToBgr0(std::span<const uint32_t, 256> palette, std::span<const uint8_t> indices, int32_t width,
                   int32_t height, int32_t outputWidth, int32_t outputHeight, const PicturePlanes& out, int32_t firstRow,
                   int32_t endRow) {
  ZARNO_CHECK(isWholeMultiple(width, height, outputWidth, outputHeight) && endRow <= outputHeight);
  ZARNO_CHECK(indices.size() >= size_t(width) * size_t(height));
  const int32_t across = outputWidth / width, down = outputHeight / height;
  // BGR0 in memory is 0x00RRGGBB as a little-endian word: the palette entry itself.
  std::array<uint32_t, 256> colours;
  // Clearing the top byte makes the fourth byte of each pixel 0.
  for (size_t i = 0; i < 256; ++i) colours[i] = palette[i] & 0xFFFFFFu;
  for (int32_t y = firstRow; y < endRow; ++y) {
    const uint8_t* row = indices.data() + size_t(y / down) * size_t(width);
    uint8_t* pixel = out.data[0] + ptrdiff_t(y) * out.linesize[0];
    if (across == 1) {
      for (int32_t x = 0; x < width; ++x) std::memcpy(pixel + 4 * x, &colours[row[x]], 4);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      // `pixel` moves on with each copy, so after the row it has covered width * across pixels.
      for (int32_t k = 0; k < across; ++k, pixel += 4) std::memcpy(pixel, &colours[row[x]], 4);
    }
  }
}

}  // namespace zarno::media
