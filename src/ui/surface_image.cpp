#include "ui/surface_image.h"

#include <cstring>

namespace zarno::ui {

QImage surfaceImage(const surface::ImageSurface& surface) {
  if (surface.isEmpty() || surface.bitsPerPixel() != 8) return {};
  QImage image(surface.width(), surface.height(), QImage::Format_Indexed8);
  QList<QRgb> colours(256);
  for (int i = 0; i < 256; ++i) {
    // Blue in the low byte, then green and red: a QRgb without its alpha.
    colours[i] = 0xFF000000u | surface.getPaletteEntry(i).value_or(0);
  }
  image.setColorTable(colours);
  for (int y = 0; y < surface.height(); ++y) {
    std::memcpy(image.scanLine(y), surface.line(y), static_cast<size_t>(surface.width()));
  }
  return image;
}

}  // namespace zarno::ui
