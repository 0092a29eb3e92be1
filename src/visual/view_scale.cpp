/*
 * Works out one scale step on a copy of the current scale and leaves storing it to the caller.
 */
#include "visual/view_scale.h"

#include <algorithm>

namespace zarno::visual {

ScaleStep stepScale(ViewScale current, bool up) {
  ScaleStep step{current};
  if (up) {
    if (current.divisor == 1) {
      step.scale.zoom += 1;
    } else {
      // Divisor 3 becomes 2; zoom stays until the divisor is 1.
      step.scale.divisor = std::max(current.divisor - 1, 1);
    }
    step.fitWindow = true;
    step.allowGrow = true;
  } else if (current.zoom > 1) {
    step.scale.zoom -= 1;
    step.fitWindow = true;
    step.allowShrink = true;
  } else {
    step.scale.divisor += 1;
  }
  return step;
}

}  // namespace zarno::visual
