/*
 * Builds the sorted list of frame sizes for a screen and looks sizes up in it by index or exact
 * dimensions, so an index holds only until the list is rebuilt or released.
 */
#include "visual/display_modes.h"

#include <algorithm>

namespace zarno::visual {

std::vector<DisplayMode> DisplayModes::modesFor(Size screen) {
  std::vector<DisplayMode> modes;
  if (screen.width < kCommonModes[0].width || screen.height < kCommonModes[0].height) return modes;
  for (const DisplayMode& mode : kCommonModes) {
    if (mode.width <= screen.width && mode.height <= screen.height) modes.push_back(mode);
  }
  // The screen's size may already be listed, as 1920 × 1080 is; sorting puts the equal entries
  // side by side, which std::unique needs to drop one.
  modes.push_back({screen.width, screen.height});
  std::sort(modes.begin(), modes.end());
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  return modes;
}

bool DisplayModes::initDisplay(Size screen) {
  modes_ = modesFor(screen);
  return !modes_.empty();
}

std::optional<DisplayMode> DisplayModes::modeSize(int index) const {
  if (index < 0 || index >= static_cast<int>(modes_.size())) return std::nullopt;
  return modes_[static_cast<size_t>(index)];
}

int DisplayModes::findMode(int32_t width, int32_t height) const {
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (modes_[i].width == width && modes_[i].height == height) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zarno::visual
