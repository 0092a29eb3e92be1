#pragma once
// An 8-bit image surface as a Qt image: its picture lines top down with its 256 palette entries.

#include <QImage>

#include "surface/image_surface.h"

namespace zarno::ui {

// A copy; a null image for an empty or non-8-bit surface.
QImage surfaceImage(const surface::ImageSurface& surface);

}  // namespace zarno::ui
