#pragma once
// The 29 built-in palettes that `pal(n)` reads: 256 entries of red, green, blue each, stored one
// after the other in number order.

#include <array>
#include <cstdint>

#include "signals/palette_source.h"

namespace zarno::signals {

inline constexpr int kBuiltinPaletteCount = 29;  // also the modulus of `pal`
extern const std::array<uint8_t, kBuiltinPaletteCount * 768> kBuiltinPalettes;

// The byte of built-in palette ((n - 1) mod 29) + 1, the remainder taken on n - 1 as unsigned
// 32-bit, at entry k (0..255) for channel 0 red, 1 green, 2 blue.
uint8_t builtinPaletteComponent(int32_t n, int k, int channel);

// The source palette's component at entry k, or k itself when there is no palette (a null
// source, or one that reports none).
uint8_t sourcePaletteComponent(const PaletteSource* source, int k, int channel);

}  // namespace zarno::signals
