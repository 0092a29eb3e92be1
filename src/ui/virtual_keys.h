#pragma once
// The key table speaks the virtual-key codes of the host's keyboard; Qt's key events are turned
// into them here, so the table keeps the codes users and peers know (0xDB for '[', 0x0D for
// Enter) and Qt's names stay out of it.

namespace zarno::ui {

namespace vk {
inline constexpr int kBack = 0x08;
inline constexpr int kReturn = 0x0D;
inline constexpr int kEscape = 0x1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kLeft = 0x25;
inline constexpr int kUp = 0x26;
inline constexpr int kRight = 0x27;
inline constexpr int kDown = 0x28;
inline constexpr int kF1 = 0x70;
inline constexpr int kComma = 0xBC;
inline constexpr int kPeriod = 0xBE;
inline constexpr int kSlash = 0xBF;
inline constexpr int kLeftBracket = 0xDB;
inline constexpr int kRightBracket = 0xDD;
// Letters and digits are their upper-case ASCII codes.
constexpr int letter(char c) { return c; }
}  // namespace vk

// The virtual-key code of a Qt key (Qt::Key), or 0 for keys the table never names. Both Enter
// keys (main and keypad) are Return.
int virtualKeyOf(int qtKey);

}  // namespace zarno::ui
