#include "signals/hsl.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace zarno::signals {

int32_t muldiv(int32_t a, int32_t b, int32_t c) {
  // As the Win32 MulDiv: -1 for a zero divisor or a quotient outside the 32-bit range.
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t divisor = c;
  const uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t divisorMagnitude = divisor < 0 ? static_cast<uint64_t>(-divisor) : static_cast<uint64_t>(divisor);
  const uint64_t rounded = (magnitude + divisorMagnitude / 2) / divisorMagnitude;  // halves away from zero
  const bool negative = (product < 0) != (divisor < 0);
  const int64_t result = negative ? -static_cast<int64_t>(rounded) : static_cast<int64_t>(rounded);
  if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
  return static_cast<int32_t>(result);
}

namespace {

int32_t ramp(int32_t m1, int32_t m2, int32_t k) {
  if (k > 255) k -= 255;  // the hue circle is 255 steps long
  if (k < 0) return m1;   // h - 85 for h < 85: k + 255 lies in 170..254, the last sector
  if (k < 42) return m1 + muldiv(m2 - m1, k, 42);
  if (k < 127) return m2;
  if (k < 170) return m1 + muldiv(m2 - m1, 170 - k, 42);
  return m1;
}

uint8_t limit(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255)); }

}  // namespace

RgbColor hslToRgb(int32_t h, int32_t s, int32_t l) {
  if (s == 0) return RgbColor{limit(l), limit(l), limit(l)};
  const int32_t m2 = l <= 127 ? muldiv(l, s + 255, 255) : l + s - muldiv(l, s, 255);
  const int32_t m1 = 2 * l - m2;
  return RgbColor{limit(ramp(m1, m2, h + 85)), limit(ramp(m1, m2, h)), limit(ramp(m1, m2, h - 85))};
}

}  // namespace zarno::signals
