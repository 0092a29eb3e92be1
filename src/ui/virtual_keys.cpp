/*
 * Translates Qt key codes into virtual-key codes: letters and digits pass through, a switch maps
 * the other known keys, and the rest give 0.
 */
#include "ui/virtual_keys.h"

#include <Qt>

namespace zarno::ui {

int virtualKeyOf(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;  // same codes as the letters
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;
  switch (qtKey) {
    case Qt::Key_Backspace: return vk::kBack;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::kReturn;
    case Qt::Key_Escape: return vk::kEscape;
    case Qt::Key_Space: return vk::kSpace;
    case Qt::Key_Left: return vk::kLeft;
    case Qt::Key_Up: return vk::kUp;
    case Qt::Key_Right: return vk::kRight;
    case Qt::Key_Down: return vk::kDown;
    case Qt::Key_F1: return vk::kF1;
    case Qt::Key_Comma: return vk::kComma;
    case Qt::Key_Period: return vk::kPeriod;
    case Qt::Key_Slash: return vk::kSlash;
    // Qt uses the ASCII code 0x5B for this key, so it cannot pass through as letters do.
    case Qt::Key_BracketLeft: return vk::kLeftBracket;
    case Qt::Key_BracketRight: return vk::kRightBracket;
    // No vk constant is 0, so callers can test for it.
    default: return 0;
  }
}

}  // namespace zarno::ui
