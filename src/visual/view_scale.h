#pragma once
// The picture's scale: a whole-number zoom of the window and a resolution divisor of the bene's
// image (the source size divided by it, rounded up). Increase Scale first takes the divisor back
// to 1 and then zooms; Decrease Scale first takes the zoom back to 1 and then raises the divisor.

#include <cstdint>

namespace zarno::visual {

struct ViewScale {
  int32_t zoom = 1;
  int32_t divisor = 1;
  bool operator==(const ViewScale&) const = default;
};

// One step and how the window follows it: a changed zoom fits the window (only growing for a
// larger zoom, only shrinking for a smaller one); a changed divisor keeps the window's size.
struct ScaleStep {
  ViewScale scale;
  bool fitWindow = false;
  bool allowShrink = false;
  bool allowGrow = false;
  bool operator==(const ScaleStep&) const = default;
};

ScaleStep stepScale(ViewScale current, bool up);

}  // namespace zarno::visual
