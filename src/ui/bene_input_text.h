#pragma once
// The bene input window without a window: the contents of its three lists, the colours of the
// parentheses by nesting depth, inserting a function around the selection, and the check of the
// typed text that shows the first compile error while the user types.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarno::ui {

// The edit's text the main window applies, and the text the colouring looks at.
inline constexpr size_t kMaxAppliedText = 2047;
inline constexpr size_t kMaxColouredText = 4095;

struct Rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// colour[depth mod 5]: blue, green, magenta, teal, red.
inline constexpr std::array<Rgb, 5> kParenthesisColours = {
    Rgb{0, 0, 255}, Rgb{0, 128, 0}, Rgb{255, 0, 255}, Rgb{0, 128, 128}, Rgb{255, 0, 0}};

struct ParenthesisMark {
  size_t offset;  // of the parenthesis in the text walked
  int colour;     // index into kParenthesisColours
  bool operator==(const ParenthesisMark&) const = default;
};

// Walks `text` with the depth counter starting at `depth`: "(" takes colour[depth mod 5] and
// deepens, ")" rises and takes colour[depth mod 5], so a matching pair shares its colour. A ")"
// that closes more than was opened counts on below 0 and takes colour[depth mod 5] with the
// modulus taken upwards (-1 gives red, the last colour). Appends the marks and returns the
// depth after the text. Other characters are not looked at, so a text can be walked in pieces.
int colourParentheses(std::string_view text, int depth, std::vector<ParenthesisMark>& marks);

// The lists, in the order they show.
inline constexpr std::array<std::string_view, 15> kVariableItems = {
    "x", "y", "t", "xm", "ym", "X", "Y", "T", "r", "g", "b", "h", "s", "l", "p"};
inline constexpr std::array<std::string_view, 22> kOperatorItems = {
    "+", "-", "*", "/", "%", "<", ">", "==", "<=", ">=", "<>", "=", "&&", "||", "&", "|", "^", "!", "~", "<<", ">>", "[,]"};
// One item per built-in function, its name followed by its argument text, sorted as a sorted
// list control sorts (letters folded, then byte order).
std::vector<std::string> functionItems();

// What choosing a function item does to the edit, in the order the edit is changed: first a
// ")" at `closeAt` (when text was selected), then `inserted` at `insertAt`, then the selection.
struct FunctionInsertion {
  std::optional<size_t> closeAt;
  size_t insertAt = 0;
  std::string inserted;
  size_t selectionStart = 0;  // in the changed text
  size_t selectionEnd = 0;
};

// For the selection [start, end): with text selected, "sin(angle)" becomes "sin(" in front of it
// and ")" behind it, the caret after "sin("; with nothing selected the whole item goes in at
// the caret and its first argument name is selected, ready to be typed over.
FunctionInsertion insertFunction(size_t start, size_t end, std::string_view item);
// The edit after `insertion`; for tests and for edits that are plain strings.
std::string applyInsertion(std::string text, const FunctionInsertion& insertion);

// The verdict on a typed text, as applying it would give it, without changing anything live.
struct BeneCheck {
  bool compiles = true;
  std::string message;                // the first compile error, in the form a message box shows
  std::optional<size_t> errorBegin;   // where in the text it was met, when known
  size_t errorLength = 0;             // characters of the token there (0 at the end of the text)
};

// Compiles the first 2047 characters of `text` on a renderer of its own, which is then thrown away.
BeneCheck checkBene(std::string_view text);

}  // namespace zarno::ui
