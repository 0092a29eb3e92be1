/*
 * Walks an expression tree recursively and computes its wrapping 32-bit value. evaluate() clears
 * the per-evaluation store flags and hands the root to Evaluator::value, which dispatches on the
 * node kind, calls itself for operands and passes variables, divisions, samples and calls to
 * helpers. The mutable state lives in the caller's frame: a Declare writes a slot and its stored
 * flag, and rand advances the frame's generator. Variable slots and the two result flags,
 * divisionOverflow and readBeforeStore, survive from one evaluation to the next, so a caller that
 * wants a fresh answer must start with a fresh frame.
 */
#include "reference/reference_evaluator.h"

#include <algorithm>
#include <climits>

#include "language/builtin_functions.h"
#include "language/lookup_tables.h"
#include "signals/builtin_palettes.h"

namespace zarno::testing {

using language::Builtin;
using language::ExprNode;
using language::NodeKind;
using language::SymbolTable;

namespace {

// All arithmetic goes through uint32_t so that wrapping is defined.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
// Reads the bits back as two's complement, so 0xFFFFFFFF becomes -1.
int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

// 2147483647 + 1 becomes 2^31 as unsigned and reads back as -2147483648; the same sum on signed
// integers would be undefined behaviour.
int32_t add(int32_t a, int32_t b) { return s(u(a) + u(b)); }
int32_t subtract(int32_t a, int32_t b) { return s(u(a) - u(b)); }
// Keeps the low 32 bits of the product: 65536 * 65536 is 0.
int32_t multiply(int32_t a, int32_t b) { return s(u(a) * u(b)); }
// -2147483648 maps to itself, because 2^32 - 2^31 is again 2^31. Callers that take a magnitude
// this way can therefore still get a negative number.
int32_t negate(int32_t a) { return s(0u - u(a)); }

int32_t clampByte(int32_t v) { return std::clamp(v, 0, 255); }

// Truncating division where a divisor of 0 yields the dividend. -2147483648 / -1 has no 32-bit
// quotient; it yields -2147483648 (the wrapped negation) instead of trapping.
int32_t truncatingDivide(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}

// The remainder of truncatingDivide, with the sign of the dividend; -2147483648 % -1 is 0.
int32_t truncatingRemainder(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (a == INT32_MIN && b == -1) return 0;
  return a % b;
}

// Division rounding toward minus infinity, as the arithmetic shift does.
int32_t flooringDivide(int32_t a, int32_t b) {
  // For -7 and 2 the quotient is -3 with a remainder of -1, and the signs differ, so the result is
  // -4. There is no guard for a divisor of 0 or for -2147483648 / -1; divide() calls this only
  // with 2, 4, 8 or 16.
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Folding reduces an operator of these kinds once all its operands are constants. Shifts,
// calls, conditionals and samples are never folded, whatever their operands.
bool isFoldableKind(NodeKind kind) {
  // The ranges test the numeric values of NodeKind, so renumbering or inserting kinds changes what
  // counts as folded, and with it how divide() rounds.
  const int32_t k = language::toInt(kind);
  return (k >= 2 && k <= 12) || (k >= 14 && k <= 20) || kind == NodeKind::Negate;
}

bool isUnaryKind(NodeKind kind) {
  return kind == NodeKind::LogicalNot || kind == NodeKind::BitNot || kind == NodeKind::Negate;
}

// A literal, or a foldable operator whose operands are all compile-time constants.
bool isConstant(const ExprNode* node) {
  // A missing operand is not constant, although value() computes it as 0. The test looks at the
  // shape of the tree and not at what it computes: x*0-7 is -7 for every x, yet it contains a
  // variable and so is not constant.
  if (node == nullptr) return false;
  if (node->kind == NodeKind::Number) return true;
  if (!isFoldableKind(node->kind)) return false;
  if (isUnaryKind(node->kind)) return isConstant(node->child[0]);
  return isConstant(node->child[0]) && isConstant(node->child[1]);
}

// Theta and rad measure from the centre of the coordinate space, halved with truncation.
int32_t centreX(const ReferenceFrame& frame) { return frame.X / 2; }
int32_t centreY(const ReferenceFrame& frame) { return frame.Y / 2; }

// Holds references only, so the symbol table and the frame must outlive it; evaluate() builds one
// for a single call.
class Evaluator {
 public:
  Evaluator(const SymbolTable& symbols, ReferenceFrame& frame)
      : symbols_(symbols), frame_(frame), tables_(language::lookupTables()) {}

  int32_t value(const ExprNode* node);

 private:
  // The operands of a binary node in the order the text shows them: a node whose commutative
  // operands the code generator exchanged prints (and so reads) child 1 first.
  const ExprNode* first(const ExprNode* node) const { return node->child[node->swapped ? 1 : 0]; }
  // first and second serve the binary operators. Assign, Declare, Conditional and the pixel
  // samples index child directly, because each child has a fixed role there.
  const ExprNode* second(const ExprNode* node) const { return node->child[node->swapped ? 0 : 1]; }

  int32_t sequence(const ExprNode* node);
  int32_t variable(const ExprNode* node) const;
  int32_t divide(const ExprNode* node);
  int32_t remainder(const ExprNode* node);
  int32_t sourcePixel(int32_t x, int32_t y) const;
  int32_t previousPixel(int32_t x, int32_t y) const;
  int32_t call(const ExprNode* node);
  // Here count is the number of arguments written in the call, which can exceed the three values
  // kept in the array.
  int32_t builtin(Builtin function, const std::array<int32_t, 3>& a, int count);

  int32_t sine(int32_t a) const { return tables_.sine[u(a) & 255]; }
  int32_t cosine(int32_t a) const { return tables_.cosine[u(a) & 255]; }
  int32_t squareRoot(int32_t v) const;
  int32_t theta(int32_t x, int32_t y) const;
  int32_t rad(int32_t x, int32_t y) const;
  int32_t pal(int32_t n, int32_t offset) const;
  int32_t lopass(int32_t v, int32_t order) const;
  // The sine and cosine of the rotations: a negative angle uses the mirrored sine.
  void rotation(int32_t a, int32_t& sin, int32_t& cos) const;
  int32_t xrot(int32_t x, int32_t y, int32_t a) const;
  int32_t yrot(int32_t x, int32_t y, int32_t a) const;
  int32_t rand(int32_t v);

  const SymbolTable& symbols_;
  ReferenceFrame& frame_;
  const language::LookupTables& tables_;
};

int32_t Evaluator::value(const ExprNode* node) {
  // A missing child counts as 0, so the cases below can pass children on without checking them.
  if (node == nullptr) return 0;
  switch (node->kind) {
    case NodeKind::Number:
      return node->value();
    case NodeKind::Variable:
      return variable(node);
    case NodeKind::Add: {
      // The left operand goes into a local first because C++ does not fix the order in which
      // function arguments are evaluated. When both sides draw from rand, or one stores a variable
      // the other reads, that order changes the result. The other binary cases do the same.
      const int32_t a = value(first(node));
      return add(a, value(second(node)));
    }
    case NodeKind::Subtract: {
      const int32_t a = value(first(node));
      return subtract(a, value(second(node)));
    }
    case NodeKind::Multiply: {
      const int32_t a = value(first(node));
      return multiply(a, value(second(node)));
    }
    case NodeKind::Divide:
      return divide(node);
    case NodeKind::Modulo:
      return remainder(node);
    case NodeKind::Less: {
      const int32_t a = value(first(node));
      return a < value(second(node)) ? 1 : 0;
    }
    case NodeKind::Greater: {
      const int32_t a = value(first(node));
      return a > value(second(node)) ? 1 : 0;
    }
    case NodeKind::Equal: {
      const int32_t a = value(first(node));
      return a == value(second(node)) ? 1 : 0;
    }
    case NodeKind::LessEqual: {
      const int32_t a = value(first(node));
      return a <= value(second(node)) ? 1 : 0;
    }
    case NodeKind::GreaterEqual: {
      const int32_t a = value(first(node));
      return a >= value(second(node)) ? 1 : 0;
    }
    case NodeKind::NotEqual: {
      const int32_t a = value(first(node));
      return a != value(second(node)) ? 1 : 0;
    }
    case NodeKind::Assign:
      // Only the value: the generated code stores nothing for an assignment to a known name.
      return value(node->child[1]);
    case NodeKind::Declare: {
      // The right side is evaluated before the store, so a read of the same variable inside it
      // still sees the old slot and raises readBeforeStore.
      const int32_t v = value(node->child[1]);
      // A Declare whose left side is not a plain variable (`foo+1=3`) stores nowhere.
      const ExprNode* target = node->child[0];
      // The symbol index addresses two fixed-size arrays, so it is checked against both ends
      // before the write.
      if (target != nullptr && target->kind == NodeKind::Variable && target->symbol >= 0 &&
          target->symbol < static_cast<int32_t>(frame_.variables.size())) {
        frame_.variables[target->symbol] = v;
        frame_.stored[target->symbol] = true;
      }
      return v;
    }
    case NodeKind::LogicalAnd:
      // When the left side is 0 the right side is not evaluated at all, so a Declare or a draw
      // inside it does not happen. Otherwise the result is reduced to 0 or 1: 3&&-2 is 1.
      if (value(first(node)) == 0) return 0;
      return value(second(node)) != 0 ? 1 : 0;
    case NodeKind::LogicalOr:
      if (value(first(node)) != 0) return 1;
      return value(second(node)) != 0 ? 1 : 0;
    case NodeKind::BitAnd: {
      const int32_t a = value(first(node));
      return a & value(second(node));
    }
    case NodeKind::BitOr: {
      const int32_t a = value(first(node));
      return a | value(second(node));
    }
    case NodeKind::BitXor: {
      const int32_t a = value(first(node));
      return a ^ value(second(node));
    }
    case NodeKind::LogicalNot:
      return value(node->child[0]) == 0 ? 1 : 0;
    case NodeKind::BitNot:
      return ~value(node->child[0]);
    case NodeKind::Negate:
      return negate(value(node->child[0]));
    case NodeKind::ShiftLeft: {
      const int32_t a = value(first(node));
      // Only the low five bits of the count matter: 1<<33 shifts by 1 and gives 2, and a count of
      // -1 shifts by 31. Without the mask, counts of 32 and more would be undefined in C++.
      return s(u(a) << (u(value(second(node))) & 31));
    }
    case NodeKind::ShiftRight: {
      // Logical: zeros enter from the top.
      const int32_t a = value(first(node));
      return s(u(a) >> (u(value(second(node))) & 31));
    }
    case NodeKind::SourcePixel: {
      const int32_t x = value(node->child[0]);
      return sourcePixel(x, value(node->child[1]));
    }
    case NodeKind::PreviousPixel: {
      const int32_t x = value(node->child[0]);
      return previousPixel(x, value(node->child[1]));
    }
    case NodeKind::Conditional:
      // The condition sits in child 2 but is evaluated first; then only the chosen branch runs,
      // child 0 for a nonzero condition and child 1 for zero.
      return value(node->child[2]) != 0 ? value(node->child[0]) : value(node->child[1]);
    case NodeKind::Call:
      return call(node);
    case NodeKind::Sequence:
      return sequence(node);
    default:
      // Argument nodes are read by their Call; compiler kinds never reach a finished tree.
      return 0;
  }
}

int32_t Evaluator::sequence(const ExprNode* node) {
  int32_t result = 0;
  // The elements form a list linked through child 1, each holding its expression in child 0. They
  // run from left to right and the last value wins, so earlier elements matter only for their
  // effects.
  for (const ExprNode* element = node; element != nullptr; element = element->child[1]) {
    result = value(element->child[0]);
  }
  return result;
}

int32_t Evaluator::variable(const ExprNode* node) const {
  const int32_t index = node->symbol;
  // The case numbers follow the order of the predefined variables in the symbol table, starting at
  // kFirstPredefinedVariable; a change of that order must be made here too.
  switch (index - language::kFirstPredefinedVariable) {
    case 0: return frame_.x;
    case 1: return frame_.y;
    case 2: return frame_.t;
    case 3: return frame_.xm;
    case 4: return frame_.ym;
    case 5: return frame_.X;
    case 6: return frame_.Y;
    case 7: return frame_.T;
    default: break;
  }
  if (index < 0 || index >= static_cast<int32_t>(frame_.variables.size())) return 0;
  // The flag is only raised, and the slot's content is still returned, so a frame carried over
  // from an earlier pixel hands on its values.
  if (!frame_.stored[index]) frame_.readBeforeStore = true;
  return frame_.variables[index];
}

int32_t Evaluator::divide(const ExprNode* node) {
  const ExprNode* dividendNode = first(node);
  const ExprNode* divisorNode = second(node);
  const int32_t a = value(dividendNode);
  const int32_t b = value(divisorNode);
  // This test must come before the shift test. -7/2 between literals truncates to -3, while x/2
  // with x = -7 is shifted down to -4; in the other order the literal form would give -4 as well.
  if (isConstant(dividendNode) && isConstant(divisorNode)) return truncatingDivide(a, b);  // folded
  // A constant divisor of 2, 4, 8 or 16 becomes an arithmetic shift right, which rounds toward
  // minus infinity.
  if (isConstant(divisorNode) && (b == 2 || b == 4 || b == 8 || b == 16)) return flooringDivide(a, b);
  if (a == INT32_MIN && b == -1) frame_.divisionOverflow = true;
  return truncatingDivide(a, b);
}

int32_t Evaluator::remainder(const ExprNode* node) {
  const ExprNode* dividendNode = first(node);
  const ExprNode* divisorNode = second(node);
  const int32_t a = value(dividendNode);
  const int32_t b = value(divisorNode);
  const bool folded = isConstant(dividendNode) && isConstant(divisorNode);
  // Unlike divide(), a remainder has no special case for powers of two: x%2 with x = -7 is -1.
  if (!folded && a == INT32_MIN && b == -1) frame_.divisionOverflow = true;
  return truncatingRemainder(a, b);
}

int32_t Evaluator::sourcePixel(int32_t x, int32_t y) const {
  if (!frame_.source) return 0;
  const ReferenceSource& source = *frame_.source;
  if (source.width <= 0 || source.height <= 0) return 0;
  // The unsigned comparison rejects negative coordinates together with large ones, since -1
  // becomes 4294967295. After it the casts to size_t below cannot turn a negative number into a
  // huge index.
  if (u(x) >= u(source.width) || u(y) >= u(source.height)) return 0;
  const size_t index = static_cast<size_t>(y) * static_cast<size_t>(source.width) + static_cast<size_t>(x);
  // A span shorter than width × height yields 0 for the cells past its end.
  return index < source.indices.size() ? source.indices[index] : 0;
}

int32_t Evaluator::previousPixel(int32_t x, int32_t y) const {
  if (!frame_.previous) return 0;
  // The coordinate is checked against the X × Y space before it is mapped to a cell.
  // previousImageCell clamps at the upper end, so without this check a coordinate outside the
  // space would read the last cell instead of 0.
  if (frame_.X <= 0 || frame_.Y <= 0 || u(x) >= u(frame_.X) || u(y) >= u(frame_.Y)) return 0;
  const ReferencePreviousImage& previous = *frame_.previous;
  const int32_t column = previousImageCell(x, previous.blockSize, previous.width);
  const int32_t row = previousImageCell(y, previous.blockSize, previous.height);
  if (column < 0 || row < 0) return 0;
  const size_t index = static_cast<size_t>(row) * static_cast<size_t>(previous.width) + static_cast<size_t>(column);
  return index < previous.indices.size() ? previous.indices[index] : 0;
}

int32_t Evaluator::call(const ExprNode* node) {
  std::array<int32_t, 3> arguments{};
  int count = 0;
  for (const ExprNode* argument = node->child[0]; argument != nullptr; argument = argument->child[1]) {
    const int32_t v = value(argument->child[0]);
    // Arguments past the third are still evaluated, so their effects take place, but their values
    // are dropped. Arguments left out stay 0 from the initialisation above.
    if (count < static_cast<int>(arguments.size())) arguments[count] = v;
    ++count;
  }
  // Looked up after the arguments have run, so their effects stand even when the symbol turns out
  // not to be a callable built-in.
  if (node->symbol < 0 || node->symbol >= symbols_.count()) return 0;
  const language::Symbol& symbol = symbols_.entry(node->symbol);
  if (symbol.kind != language::SymbolKind::Function || symbol.builtin < 0 || symbol.builtin >= language::kBuiltinCount) {
    return 0;
  }
  return builtin(static_cast<Builtin>(symbol.builtin), arguments, count);
}

int32_t Evaluator::builtin(Builtin function, const std::array<int32_t, 3>& a, int count) {
  // The low byte maps negative arguments into the table range as well: -1 reads entry 255.
  const uint32_t low = u(a[0]) & 255;
  switch (function) {
    case Builtin::Sin: return sine(a[0]);
    case Builtin::Cos: return cosine(a[0]);
    // The + 1 keeps the divisor from being 0 where the cosine entry is 0. For 128 the sine is 127
    // and the cosine 0, so the result is (256 * 127 + 128) / 1 = 32640.
    case Builtin::Tan: return (256 * sine(a[0]) + static_cast<int32_t>(low)) / (cosine(a[0]) + 1);
    case Builtin::Asin: return tables_.asin[low];
    case Builtin::Acos: return tables_.acos[low];
    // Clamps where asin and acos wrap: atan(1000) reads entry 255, while asin(256) reads entry 0.
    case Builtin::Atan: return tables_.atan[clampByte(a[0])];
    case Builtin::Dsin: return tables_.dsin[low];
    case Builtin::Decay: return tables_.decay[low];
    case Builtin::Decay2: return tables_.decay2[low];
    case Builtin::Decay3: return tables_.decay3[low];
    case Builtin::Abs: return a[0] < 0 ? negate(a[0]) : a[0];
    case Builtin::Exp: return tables_.exp[clampByte(a[0])];
    case Builtin::Rand: return rand(a[0]);
    case Builtin::Peg: return clampByte(a[0]);
    case Builtin::Theta: return theta(a[0], a[1]);
    case Builtin::Rad: return rad(a[0], a[1]);
    case Builtin::Sqrt: return squareRoot(a[0]);
    case Builtin::Snd:
    case Builtin::Sndl: return frame_.sound.waveform[low][0];
    case Builtin::Sndr: return frame_.sound.waveform[low][1];
    case Builtin::Fft: return frame_.sound.spectrum[low];
    case Builtin::Vol: return frame_.sound.volume[low];
    case Builtin::Saw: return s(2 * u(a[0])) & 255;
    case Builtin::Tri: {
      // 127 gives 254, 128 turns round at 255 and 129 gives 253.
      const int32_t rising = static_cast<int32_t>((2 * low) & 255);
      return low >= 128 ? 255 - rising : rising;
    }
    case Builtin::Pal: return pal(a[0], count >= 2 ? a[1] : 0);
    case Builtin::Bass: return lopass(a[0], 4);
    case Builtin::Lopass: return lopass(a[0], a[1]);
    case Builtin::Xrot: return xrot(a[0], a[1], a[2]);
    case Builtin::Yrot: return yrot(a[0], a[1], a[2]);
  }
  return 0;
}

int32_t Evaluator::squareRoot(int32_t v) const {
  // The table holds floor(sqrt(i · 2^16)); each range shifts v into it and the root back out.
  const auto& q = tables_.squareRoot;
  // Negative input is taken as unsigned, so -1 lands in the last range and gives 65535.
  const uint32_t w = u(v);
  // An index shifted right by n needs a root shift of 8 - n/2. The bits shifted out of v are lost,
  // so the result can fall one short: 66049 is 257 squared, but its index 258 yields 4111 >> 4 =
  // 256.
  if (w < (1u << 16)) return q[w] >> 8;
  if (w < (1u << 24)) return q[w >> 8] >> 4;
  if (w < (1u << 28)) return q[w >> 12] >> 2;
  if (w < (1u << 30)) return q[w >> 14] >> 1;
  return q[w >> 16];
}

int32_t Evaluator::theta(int32_t x, int32_t y) const {
  const int32_t dx = subtract(x, centreX(frame_));
  const int32_t dy = subtract(y, centreY(frame_));
  if (dx == 0 && dy == 0) return 0;
  const auto magnitude = [](int32_t v) { return v < 0 ? negate(v) : v; };
  // The sum wraps to 0 only for dx = dy = -2^31; the bene's division rule then yields 64·dy.
  const int32_t e = truncatingDivide(multiply(64, dy), add(magnitude(dx), magnitude(dy)));
  // dx is tested before dy because the whole left half uses 128 - e. With dx = dy = -72, e is -32
  // and the result 160; testing dy first would give 223.
  if (dx < 0) return subtract(128, e);
  if (dy < 0) return add(255, e);
  return e;
}

int32_t Evaluator::rad(int32_t x, int32_t y) const {
  const int32_t dx = subtract(x, centreX(frame_));
  const int32_t dy = subtract(y, centreY(frame_));
  return squareRoot(add(multiply(dx, dx), multiply(dy, dy)));
}

int32_t Evaluator::pal(int32_t n, int32_t offset) const {
  const int k = static_cast<int>(u(add(frame_.x, offset)) & 255);
  if (n == 0) {
    if (frame_.source && frame_.source->palette != nullptr) {
      // An entry the palette cannot supply falls through to the index k below.
      if (const std::optional<signals::RgbColor> entry = frame_.source->palette->paletteEntry(k)) {
        switch (frame_.channel) {
          case 1: return entry->green;
          case 2: return entry->blue;
          default: return entry->red;
        }
      }
    }
    return k;
  }
  // A negative n is first read as unsigned, so -1 becomes 4294967294 before the modulo and the
  // palette number stays in range.
  const uint32_t palette = (u(n) - 1) % signals::kBuiltinPaletteCount;  // 0-based
  const int component = (frame_.channel == 1 || frame_.channel == 2) ? frame_.channel : 0;
  // Each palette takes 768 bytes, 256 entries of three components.
  return signals::kBuiltinPalettes[palette * 768 + static_cast<uint32_t>(k) * 3 + static_cast<uint32_t>(component)];
}

int32_t Evaluator::lopass(int32_t v, int32_t order) const {
  // An order of 0 or less leaves no terms and the result is 128. The cap of 32 keeps the shift
  // below 32 and the spectrum index at 62 or less.
  const int32_t terms = std::min(order, 32);
  int32_t sum = 0;
  for (int32_t k = 0; k < terms; ++k) {
    // From k = 8 on the shifted value has a zero low byte, so each further term reads the same
    // sine entry 0.
    const int32_t wave = sine(s(u(v) << k)) - 128;
    sum += wave * frame_.sound.spectrum[2 * k];
  }
  return sum / 256 + 128;
}

void Evaluator::rotation(int32_t a, int32_t& sin, int32_t& cos) const {
  if (a >= 0) {
    sin = sine(a);
    cos = cosine(a);
  } else {
    // At -128 this gives 255 - 127 = 128, where masking the angle to a byte would read 127.
    sin = 255 - sine(negate(a));
    cos = cosine(negate(a));
  }
}

int32_t Evaluator::xrot(int32_t x, int32_t y, int32_t a) const {
  const int32_t cx = centreX(frame_);
  const int32_t cy = centreY(frame_);
  const int32_t shiftedY = y < 128 ? subtract(y, 1) : y;  // 128 itself, not the centre
  int32_t sin = 0;
  int32_t cos = 0;
  rotation(a, sin, cos);
  // For x = 138, centre 128 and angle 0, sin is 128 and cos 255: 10 * -127 = -1270, divided by 128
  // and truncated to -9, gives 119.
  const int32_t sum = subtract(multiply(subtract(x, cx), 128 - cos), multiply(subtract(shiftedY, cy), 128 - sin));
  return add(sum / 128, cx);
}

int32_t Evaluator::yrot(int32_t x, int32_t y, int32_t a) const {
  const int32_t cx = centreX(frame_);
  const int32_t cy = centreY(frame_);
  int32_t sin = 0;
  int32_t cos = 0;
  // The 128 is added before rotation() looks at the sign, so an angle of -128 counts as 0 and is
  // not mirrored.
  rotation(add(a, 128), sin, cos);
  const int32_t sum = add(multiply(subtract(y, cy), 128 - cos), multiply(subtract(x, cx), 128 - sin));
  return add(sum / 128, cy);
}

int32_t Evaluator::rand(int32_t v) {
  if (v == 0) return 0;  // no number is drawn
  const int32_t r = frame_.random != nullptr ? frame_.random->next() : 0;
  // The bound is unsigned: -1 becomes 4294967295 and leaves a nonnegative draw unchanged.
  return s(u(r) % u(v));
}

}  // namespace

ReferenceFrame ReferenceFrame::imagePixel(int32_t x, int32_t y, int32_t X, int32_t Y) {
  ReferenceFrame frame;
  frame.x = x;
  frame.y = y;
  frame.X = X;
  frame.Y = Y;
  return frame;
}

ReferenceFrame ReferenceFrame::paletteEntry(int32_t index, int32_t channel) {
  // A palette pass runs over a one-row image of 256 pixels.
  ReferenceFrame frame;
  // With X = 256 and Y = 1 the centre that theta, rad and the rotations use is (128, 0).
  frame.x = index;
  frame.y = 0;
  frame.X = 256;
  frame.Y = 1;
  frame.channel = channel;
  return frame;
}

int32_t evaluate(const ExprNode* root, const SymbolTable& symbols, ReferenceFrame& frame) {
  // Only the stored flags restart here; clearing the variables as well would break carrying them
  // from pixel to pixel.
  frame.stored.fill(false);
  return Evaluator(symbols, frame).value(root);
}

int32_t previousImageCell(int32_t c, int32_t blockSize, int32_t cells) {
  if (cells <= 0) return -1;
  const int32_t step = std::max(blockSize, 1);
  // Rounds up only for c ≥ 0: c = -1 with step 3 gives 0 + 1 = 1, so callers must reject negative
  // coordinates first.
  const int32_t cell = c / step + (c % step != 0 ? 1 : 0);
  return std::min(cell, cells - 1);
}

}  // namespace zarno::testing
