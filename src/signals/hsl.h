#pragma once
// The HSL colour model of channel benes, converted to RGB for every palette entry.

#include <cstdint>

#include "signals/palette_source.h"

namespace zarno::signals {

// a*b/c with a 64-bit intermediate, rounded to nearest with halves away from zero.
int32_t muldiv(int32_t a, int32_t b, int32_t c);

// All inputs and outputs 0..255; the hue circle is 255 steps long.
RgbColor hslToRgb(int32_t h, int32_t s, int32_t l);

}  // namespace zarno::signals
