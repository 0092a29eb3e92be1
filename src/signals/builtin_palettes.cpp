/*
 * Holds the built-in palette bytes and looks up single colour components in them or in a source
 * palette. Constant expressions check fixed properties of the table, so regenerated data that
 * breaks one stops the build. The run-time lookups bring palette number, entry and channel into
 * range before indexing.
 */
#include "signals/builtin_palettes.h"

namespace zarno::signals {

// The table is generated: edit generators/palettes/generate_palettes.py and rerun it, never the .inc.
constexpr std::array<uint8_t, kBuiltinPaletteCount * 768> kBuiltinPalettes = {
#include "signals/builtin_palettes_data.inc"
};

namespace {

// Palettes count from 1 here: palette 3, entry 255, red is byte 2 * 768 + 765 = 2301.
constexpr uint8_t component(int palette, int k, int channel) {
  return kBuiltinPalettes[static_cast<std::size_t>((palette - 1) * 768 + k * 3 + channel)];
}

constexpr bool sameColour(int palette, int k, int red, int green, int blue) {
  return component(palette, k, 0) == red && component(palette, k, 1) == green && component(palette, k, 2) == blue;
}

constexpr bool palettes6And18Identical() {
  // Offsets 5 and 17 are palettes 6 and 18 counted from zero.
  for (int i = 0; i < 768; ++i)
    if (kBuiltinPalettes[5 * 768 + i] != kBuiltinPalettes[17 * 768 + i]) return false;
  return true;
}

constexpr bool palette29IsGreyRamp() {
  for (int k = 0; k < 256; ++k)
    if (!sameColour(29, k, k, k, k)) return false;
  return true;
}

constexpr bool entryZeroRule() {
  for (int n = 1; n <= kBuiltinPaletteCount; ++n) {
    // Entry 0 is black except in palettes 8 and 21, where it is grey 48.
    const int grey = (n == 8 || n == 21) ? 48 : 0;
    if (!sameColour(n, 0, grey, grey, grey)) return false;
  }
  return true;
}

// The fixed rules of the palettes, checked when the table is compiled (the tests check the samples).
static_assert(palettes6And18Identical());
static_assert(palette29IsGreyRamp());
static_assert(entryZeroRule());
static_assert(sameColour(3, 255, 255, 0, 0));
static_assert(sameColour(9, 32, 227, 9, 147));

}  // namespace

uint8_t builtinPaletteComponent(int32_t n, int k, int channel) {
  if (channel < 0 || channel > 2) return 0;
  // Unsigned wrap-around decides numbers below 1: n = 0 becomes 4294967295, whose remainder is 15,
  // so palette 16 is read, not 29. n = 30 gives palette 1.
  const uint32_t p = (static_cast<uint32_t>(n) - 1u) % kBuiltinPaletteCount;
  // The mask wraps the entry, so 256 reads entry 0 and -1 reads entry 255.
  return kBuiltinPalettes[p * 768 + static_cast<uint32_t>(k & 255) * 3 + static_cast<uint32_t>(channel)];
}

uint8_t sourcePaletteComponent(const PaletteSource* source, int k, int channel) {
  if (source != nullptr) {
    if (const std::optional<RgbColor> colour = source->paletteEntry(k)) {
      switch (channel) {
        case 0: return colour->red;
        case 1: return colour->green;
        case 2: return colour->blue;
        default: return 0;
      }
    }
  }
  // The same value for red, green and blue makes a grey ramp; the cast keeps the low 8 bits of k.
  return static_cast<uint8_t>(k);
}

}  // namespace zarno::signals
