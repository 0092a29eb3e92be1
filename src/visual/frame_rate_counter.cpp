/*
 * Formats the overlay's line in a fixed buffer; snprintf cuts longer text and still terminates it.
 */
#include "visual/frame_rate_counter.h"

#include <cstdio>

namespace zarno::visual {

std::string frameRateText(double rate, int32_t t, int32_t xm, int32_t ym) {
  char text[128];
  std::snprintf(text, sizeof text, "fps=%-5.1f t=%d xm=%d ym=%d", rate, t, xm, ym);
  return text;
}

}  // namespace zarno::visual
