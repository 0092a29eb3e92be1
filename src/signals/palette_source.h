#pragma once
// The source picture's palette as `pal(0, …)` reads it. The image surfaces provide it either
// from a logical palette (entries red, green, blue, flags) or from a bitmap colour table
// (entries blue, green, red, reserved).

#include <cstdint>
#include <optional>
#include <span>

namespace zarno::signals {

struct RgbColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const RgbColor&) const = default;
};

class PaletteSource {
 public:
  virtual ~PaletteSource() = default;
  // Entry k (0..255) of the palette, or nothing when the surface has no palette.
  virtual std::optional<RgbColor> paletteEntry(int k) const = 0;
};

// Over a bitmap colour table: 4 bytes an entry, blue, green, red, reserved.
class ColorTablePalette final : public PaletteSource {
 public:
  explicit ColorTablePalette(std::span<const uint8_t> bgrx) : table_(bgrx) {}
  std::optional<RgbColor> paletteEntry(int k) const override;

 private:
  std::span<const uint8_t> table_;
};

// Over logical palette entries: 4 bytes an entry, red, green, blue, flags.
class LogicalPaletteEntries final : public PaletteSource {
 public:
  explicit LogicalPaletteEntries(std::span<const uint8_t> rgbf) : entries_(rgbf) {}
  std::optional<RgbColor> paletteEntry(int k) const override;

 private:
  std::span<const uint8_t> entries_;
};

}  // namespace zarno::signals
