#pragma once
// The frame sizes offered for full screen: the usual sizes that fit the screen, and the
// screen's own. The frame is composed at the chosen size and scaled to the screen; the display
// mode itself never changes.

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "visual/geometry.h"

namespace zarno::visual {

struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  auto operator<=>(const DisplayMode&) const = default;
};

class DisplayModes {
 public:
  static constexpr DisplayMode kCommonModes[] = {
      {320, 240},  {400, 300},   {512, 384},   {640, 400},   {640, 480},   {800, 600},
      {1024, 768}, {1152, 864},  {1280, 720},  {1280, 800},  {1280, 960},  {1280, 1024},
      {1366, 768}, {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080},
      {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160},
  };

  // The modes that fit a screen of that size, ascending by width then height, without
  // duplicates. Empty for a screen smaller than 320 × 240.
  static std::vector<DisplayMode> modesFor(Size screen);

  // Builds the list for the screen; false (no full screen) when no mode fits.
  bool initDisplay(Size screen);
  // At shutdown.
  void release() { modes_.clear(); }

  std::optional<DisplayMode> modeSize(int index) const;
  // The index of exactly that size, or -1.
  int findMode(int32_t width, int32_t height) const;
  const std::vector<DisplayMode>& modes() const { return modes_; }
  bool available() const { return !modes_.empty(); }

 private:
  std::vector<DisplayMode> modes_;
};

}  // namespace zarno::visual
