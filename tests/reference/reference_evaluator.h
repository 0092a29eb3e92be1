#pragma once
// The reference evaluator: a plain tree interpreter that yields what every node kind and
// built-in computes. It is derived from the value rules alone (it never calls the production
// built-ins), so that compiled code can be checked against it pixel by pixel.
//
// Operands, arguments and statement elements are evaluated in the order the statement's text
// shows them; generated code may order the operands of one operator differently, so trees
// that compare against compiled code must not depend on that order (two `rand` calls, or a
// `Declare` and a read of the same variable, under one operator).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "language/expr_node.h"
#include "language/random_generator.h"
#include "language/symbol_table.h"
#include "signals/palette_source.h"
#include "signals/sound_arrays.h"

namespace zarno::testing {

// The source picture that `[x,y]` samples and whose palette `pal(0, …)` reads.
struct ReferenceSource {
  int32_t width = 0;
  int32_t height = 0;
  std::span<const uint8_t> indices;                 // width × height, row 0 the top row
  const signals::PaletteSource* palette = nullptr;  // none: pal(0, …) yields the entry index
};

// The image the same bene left one frame earlier, which `{x,y}` samples.
struct ReferencePreviousImage {
  int32_t width = 0;   // in pixels of that image: X / blockSize
  int32_t height = 0;  // Y / blockSize
  int32_t blockSize = 1;
  std::span<const uint8_t> indices;  // width × height, row 0 the top row
};

// Everything one evaluation reads, and the user variables it reads and writes.
struct ReferenceFrame {
  int32_t x = 0;
  int32_t y = 0;
  int32_t t = 0;
  int32_t xm = 0;
  int32_t ym = 0;
  int32_t X = 256;
  int32_t Y = 256;
  int32_t T = 256;
  int32_t channel = 0;  // 0, 1, 2 in a palette or channel statement; 0 in the image statement
  std::optional<ReferenceSource> source;
  std::optional<ReferencePreviousImage> previous;
  signals::SoundArrays sound{};
  language::RandomGenerator* random = nullptr;  // none: every draw of `rand` is 0
  // Indexed by symbol index: user variables, and the slots of r, g, b, h, s, l and p, which no
  // pass sets. A Declare stores here; x, y, t, xm, ym, X, Y and T are read from the fields above.
  std::array<int32_t, language::kSymbolCapacity> variables{};
  // Set when a division or remainder of -2147483648 by -1 happened at run time (not folded):
  // generated code raises an integer-overflow fault there and leaves the rest of its band alone.
  bool divisionOverflow = false;
  // Set when a variable with no set value (a user variable, r, g, b, …) was read before this
  // evaluation stored into it: compiled code then reads whatever its slot holds.
  bool readBeforeStore = false;
  std::array<bool, language::kSymbolCapacity> stored{};  // by this evaluation

  // The image statement at pixel (x, y) of an X × Y coordinate space.
  static ReferenceFrame imagePixel(int32_t x, int32_t y, int32_t X = 256, int32_t Y = 256);
  // A palette or channel statement at palette entry `index` for `channel`.
  static ReferenceFrame paletteEntry(int32_t index, int32_t channel);
};

// The value of the statement (the last element of its Sequence; any other root is evaluated as
// an expression). Declare stores into `frame.variables`; Assign only yields its value, as the
// generated code does. Missing children and kinds outside the parser's count as 0.
int32_t evaluate(const language::ExprNode* root, const language::SymbolTable& symbols, ReferenceFrame& frame);

// The column (or row) of the previous image that coordinate c (0 ≤ c < X) reads with block size
// s: ceil(c / s). For a c in the last s − 1 coordinates that is not a multiple of s, ceil(c / s)
// is one past the last cell; the language leaves that sample open, and this evaluator reads the
// last cell instead. This is the one place to change that choice. Returns -1 when the image
// has no cells.
int32_t previousImageCell(int32_t c, int32_t blockSize, int32_t cells);

}  // namespace zarno::testing
