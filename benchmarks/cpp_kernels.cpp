// Built with -O2 -fno-tree-vectorize (see CMakeLists.txt): the optimiser a C++ programmer would
// use, without turning the pixel loops into SIMD code. cpp_kernels_vectorised.cpp builds the
// same file with -O3 -march=native into the namespace `vectorised`.

#include "cpp_kernels.h"

#include <algorithm>
#include <cstddef>

#include "language/builtin_functions.h"

#ifndef ZARNO_KERNELS_VECTORISED
#define ZARNO_KERNELS_BEGIN
#define ZARNO_KERNELS_END
#else
#define ZARNO_KERNELS_BEGIN namespace vectorised {
#define ZARNO_KERNELS_END }
#endif

namespace zarno::benchmarks {
ZARNO_KERNELS_BEGIN
namespace {

using namespace rules;

// Rows in memory order, as the row loop of generated code visits them. The fields are copied
// first: stores through a byte pointer could alias them and force a reload per pixel.
template <typename Pixel>
void fill(const KernelImage& image, Pixel pixel) {
  const int32_t width = image.width;
  const int32_t height = image.height;
  const ptrdiff_t stride = image.stride;
  const bool bottomUp = image.bottomUp;
  uint8_t* const pixels = image.pixels;
  for (int32_t row = 0; row < height; ++row) {
    const int32_t y = bottomUp ? height - 1 - row : row;
    uint8_t* out = pixels + row * stride;
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(pixel(x, y));
  }
}

}  // namespace

void kernelIdentity(const KernelImage& image) {
  fill(image, [](int32_t x, int32_t) { return x; });
}

void kernelProduct(const KernelImage& image) {
  fill(image, [](int32_t x, int32_t y) { return mul(x, y); });
}

void kernelSquares(const KernelImage& image) {
  fill(image, [](int32_t x, int32_t y) { return shr(add(mul(x, x), mul(y, y)), 4); });
}

void kernelSineCosine(const KernelImage& image) {
  const language::LookupTables& tables = language::lookupTables();
  const uint8_t* sine = tables.sine.data();
  const uint8_t* cosine = tables.cosine.data();
  const int32_t t = image.t;
  fill(image, [=](int32_t x, int32_t y) { return sine[add(x, t) & 255] + cosine[y & 255]; });
}

void kernelRemainder(const KernelImage& image) {
  fill(image, [](int32_t x, int32_t y) { return mod(x, add(y, 1)); });
}

// The 256 × 256 grids stand in for the arithmetic where they hold the value, as they do for
// generated code.
void kernelPolar(const KernelImage& image) {
  const language::LookupTables& tables = language::lookupTables();
  const uint16_t* q = tables.squareRoot.data();
  const uint8_t* thetaGrid = tables.thetaGrid.data();
  const uint8_t* radGrid = tables.radGrid.data();
  const bool grids = image.width == 256 && image.height == 256;
  const int32_t cx = image.width / 2;
  const int32_t cy = image.height / 2;
  fill(image, [=](int32_t x, int32_t y) {
    if (grids && static_cast<uint32_t>(x) < 256 && static_cast<uint32_t>(y) < 256) {
      const int32_t cell = y * 256 + x;
      return thetaGrid[cell] + radGrid[cell];
    }
    return add(theta(x, y, cx, cy), rad(q, x, y, cx, cy));
  });
}

void kernelMixed(const KernelImage& image) {
  const language::LookupTables& tables = language::lookupTables();
  const uint8_t* sine = tables.sine.data();
  const uint8_t* cosine = tables.cosine.data();
  const int32_t t = image.t;
  fill(image, [=](int32_t x, int32_t y) {
    const int32_t a = mul(x, 3) ^ sine[sub(x, t) & 255];
    const int32_t b = (cosine[y & 255] & x) | y;  // & and | share one level, left to right
    const int32_t c = mod(tri(x), 7);
    const int32_t d = x < y ? x : y;
    return add(sub(add(a, b), c), d);
  });
}

void kernelPrevious(const KernelImage& image) {
  const KernelImage frame = image;  // a local copy no pixel store can alias
  fill(image, [frame](int32_t x, int32_t y) { return add(previousPixel(frame, add(x, 1), y), 1); });
}

// The cell covering coordinate c is ceil(c / s), read past the last cell as the last one. The
// output still has a pixel per coordinate: what this shows is the cost of the two divisions.
void kernelPreviousAnyBlockSize(const KernelImage& image, int32_t blockSize) {
  const KernelImage frame = image;
  const uint32_t s = static_cast<uint32_t>(blockSize);
  const int32_t columns = frame.width / blockSize;
  const int32_t rows = frame.height / blockSize;
  const int32_t previousStride = (columns + 3) / 4 * 4;
  fill(image, [frame, s, columns, rows, previousStride](int32_t x, int32_t y) {
    const int32_t px = add(x, 1);
    if (px < 0 || px >= frame.width || y < 0 || y >= frame.height) return 1;
    const int32_t column = std::min(static_cast<int32_t>((static_cast<uint32_t>(px) + s - 1) / s), columns - 1);
    const int32_t row = std::min(static_cast<int32_t>((static_cast<uint32_t>(y) + s - 1) / s), rows - 1);
    const int32_t memoryRow = frame.bottomUp ? rows - 1 - row : row;
    return add(frame.previous[memoryRow * previousStride + column], 1);
  });
}

void kernelPolarOutOfLine(const KernelImage& image) {
  const int32_t cx = image.width / 2;
  const int32_t cy = image.height / 2;
  fill(image, [=](int32_t x, int32_t y) {
    return add(language::builtins::theta(x, y, cx, cy), language::builtins::rad(x, y, cx, cy));
  });
}

ZARNO_KERNELS_END
}  // namespace zarno::benchmarks
