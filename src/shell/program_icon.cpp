/*
 * Builds an icon from embedded PNG resources looked up by side length, and installs it as the
 * application's default.
 */
#include "shell/program_icon.h"

#include <QGuiApplication>
#include <QPixmap>

#include "platform/embedded_resources.h"

namespace zarno::shell {
namespace {

constexpr int kIconSides[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

// QPixmap needs a QGuiApplication to exist first; useProgramIcon checks for one before calling
// this.
QIcon programIcon() {
  QIcon icon;
  for (const int side : kIconSides) {
    const std::span<const uint8_t> png = platform::findResource("PNG", side);
    QPixmap pixmap;
    if (!png.empty() && pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) icon.addPixmap(pixmap);
  }
  return icon;
}

void useProgramIcon() {
  if (QGuiApplication::instance() != nullptr && QGuiApplication::windowIcon().isNull()) {
    QGuiApplication::setWindowIcon(programIcon());
  }
}

}  // namespace zarno::shell
