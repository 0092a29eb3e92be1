#pragma once
// The benchmark benes written by hand as C++, to show what an optimising compiler makes of the
// same integer formulas. Each kernel fills a whole image the way a compiled row function does:
// rows in memory order, one palette index byte per pixel, the low byte of the formula's value.
//
// The value rules below are shared with the muparser callbacks, so the two can only disagree
// with compiled code where the formula itself was transcribed wrongly, which the start-up check
// of the benchmark program catches.

#include <cstdint>

#include "language/lookup_tables.h"

namespace zarno::benchmarks {

// One output image at block size 1 and what the formulas read besides x and y.
struct KernelImage {
  uint8_t* pixels = nullptr;  // first byte in memory
  int32_t width = 0;          // X: pixels per row
  int32_t height = 0;         // Y: rows
  int32_t stride = 0;         // bytes per row
  bool bottomUp = true;       // memory row 0 holds y = height - 1
  int32_t t = 0;
  const uint8_t* previous = nullptr;  // the previous frame, in the layout of `pixels`
};

using Kernel = void (*)(const KernelImage& image);

// cpp_kernels.cpp is built twice: as the scalar code of g++ -O2 (this namespace), and with
// -O3 -march=native, which lets the compiler turn the loops into vector code (namespace
// `vectorised`, cpp_kernels_vectorised.cpp).
#define ZARNO_BENCHMARK_KERNELS                                                                      \
  void kernelIdentity(const KernelImage& image);    /* x */                                          \
  void kernelProduct(const KernelImage& image);     /* x*y */                                        \
  void kernelSquares(const KernelImage& image);     /* (x*x+y*y)>>4 */                               \
  void kernelSineCosine(const KernelImage& image);  /* sin(x+t)+cos(y) */                            \
  void kernelRemainder(const KernelImage& image);   /* x%(y+1) */                                    \
  void kernelPolar(const KernelImage& image);       /* theta(x,y)+rad(x,y) */                        \
  void kernelMixed(const KernelImage& image);       /* (x*3^sin(x-t))+(cos(y)&x|y)-tri(x)%7+(x<y?x:y) */ \
  void kernelPrevious(const KernelImage& image);    /* {x+1,y}+1 */                                  \
  /* The same values, written the way generated code has to compute them, to show what that  */  \
  /* costs: `{x+1,y}+1` with the block size known only at run time (a division per            */  \
  /* coordinate), and `theta(x,y)+rad(x,y)` through the out-of-line built-ins.                */  \
  void kernelPreviousAnyBlockSize(const KernelImage& image, int32_t blockSize);                      \
  void kernelPolarOutOfLine(const KernelImage& image);

ZARNO_BENCHMARK_KERNELS
namespace vectorised {
ZARNO_BENCHMARK_KERNELS
}  // namespace vectorised

// The bene language's integer rules, for code that computes bene values outside generated code.
namespace rules {

inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t negate(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Logical, on the low five bits of the count.
inline int32_t shr(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)); }
// A zero divisor leaves the dividend; the most negative value by -1 faults in generated code,
// and no benchmark formula reaches it.
inline int32_t div(int32_t a, int32_t b) { return b == 0 ? a : a / b; }
inline int32_t mod(int32_t a, int32_t b) { return b == 0 ? a : a % b; }
inline int32_t abs(int32_t a) { return a < 0 ? negate(a) : a; }
inline int32_t tri(int32_t v) {
  const int32_t i = v & 255;
  const int32_t rise = (2 * i) & 255;
  return i >= 128 ? 255 - rise : rise;
}

// `sqrt` by the shift rule over the square-root table.
inline int32_t squareRoot(const uint16_t* q, uint32_t v) {
  if (v < (1u << 16)) return q[v] >> 8;
  if (v < (1u << 24)) return q[v >> 8] >> 4;
  if (v < (1u << 28)) return q[v >> 12] >> 2;
  if (v < (1u << 30)) return q[v >> 14] >> 1;
  return q[v >> 16];
}

// `theta` and `rad` around the centre (cx, cy) = (X / 2, Y / 2).
inline int32_t theta(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  const int32_t dx = sub(x, cx);
  const int32_t dy = sub(y, cy);
  if (dx == 0 && dy == 0) return 0;
  const int32_t e = div(mul(64, dy), add(abs(dx), abs(dy)));
  if (dx < 0) return sub(128, e);
  return dy < 0 ? add(255, e) : e;
}
inline int32_t rad(const uint16_t* q, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  const int32_t dx = sub(x, cx);
  const int32_t dy = sub(y, cy);
  return squareRoot(q, static_cast<uint32_t>(add(mul(dx, dx), mul(dy, dy))));
}

// `{x,y}` at block size 1: the previous frame's index at (x, y), 0 outside the image.
inline int32_t previousPixel(const KernelImage& image, int32_t x, int32_t y) {
  if (x < 0 || x >= image.width || y < 0 || y >= image.height) return 0;
  const int32_t row = image.bottomUp ? image.height - 1 - y : y;
  return image.previous[row * image.stride + x];
}

}  // namespace rules
}  // namespace zarno::benchmarks
