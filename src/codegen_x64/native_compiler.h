#pragma once
// The x86-64 back end: compiles one statement, prepared by the compile passes of codegen/
// (folded constants, refined kinds, shared values, operands exchanged by the register pass),
// into x86-64 code with the same meaning as the IA-32 code of the template generator, bit for
// bit: the same operations in the same order, so that `rand` draws and stores to variables
// happen as there, and the same values, integer edge cases included.
//
// What it makes of a statement:
// - Pixels side by side in vector lanes (SSE2: 4, AVX2: 8, lane_set.h) when nothing a pixel
//   computes depends on the pixel before it: no variable is read before the pixel stores it
//   (a user variable, r, g, b, h, s, l or p, whose slot keeps the previous pixel's value) and
//   at most one `rand` call draws (the lanes then draw in pixel order). Otherwise one pixel at a
//   time, with the variables in their frame slots as the IA-32 code keeps them.
// - Conditionals, && and || as blends; what may fault or draw (division, source and previous
//   frame reads, `pal`, `rand`) runs only for the lanes that take that branch.
// - Values that do not depend on x computed once per row, before the loop, and values that
//   grow with x by a fixed step per pixel (x*c, x*y, x*c+t…) carried from one iteration to the
//   next by one addition: exact, as both wrap modulo 2^32. Only what cannot fault and draws
//   nothing is moved out of its place.
// - For lane code that can fault, a second row function of one pixel at a time that stores
//   four pixels at a time, as the IA-32 code does: the row runner runs the row again with it
//   after a fault, so that the same pixels are written, the same fault is met and the same
//   statement is disabled as in the i386 build.
//
// Emission goes through Xbyak (Debian's libxbyak-dev, header-only), into a buffer that is never
// executable; the finished code is copied into the code arena. asmjit was measured too
// (benchmarks/assembler_benchmarks.cpp): on the same instruction stream over the collection's
// statements it took about 0.7 of Xbyak's time for the same bytes, some 0.6 µs a statement,
// under 4 % of a compile; but Debian ships it only as a static archive built for programs,
// whose code cannot be linked into a shared library such as the plug-in.

#include <array>
#include <cstdint>
#include <memory>

#include "codegen_x64/lane_set.h"
#include "codegen_x64/native_code.h"
#include "language/builtin_functions.h"
#include "language/expr_node.h"
#include "language/symbol_table.h"

namespace zarno::codegen_x64 {

// Byte offsets of the evaluation frame's fields in this build (codegen/eval_frame.h owns the
// record).
struct FrameLayout {
  int32_t step;
  int32_t width;
  int32_t height;
  int32_t output;
  int32_t previousPixels;
  int32_t stride;
  int32_t sourceBits;
  int32_t sourceWidth;
  int32_t sourceHeight;
  int32_t sourceStride;
  int32_t bottomUp;
  int32_t halfWidth;
  int32_t halfHeight;
  int32_t channel;
  // Where slot s lies relative to the frame's first byte (slots beyond those inside the frame
  // lie in the scratch area in front of it).
  std::array<int32_t, 47> slotOffset;
};

// The children of `node` whose code the IA-32 template emits, in the order it emits them
// (into `order`); their count. Children it uses as operands (a constant, a variable, x) are not
// among them.
using EmittedChildren = int (*)(const language::ExprNode* node, int (&order)[3]);

struct PreparedStatement {
  const language::ExprNode* root = nullptr;
  const language::SymbolTable* symbols = nullptr;
  EmittedChildren emittedChildren = nullptr;
  const FrameLayout* frame = nullptr;
  // The built-ins' evaluators, in built-in order, with the platform's calling convention:
  // int32_t (int32_t...) with the frame as the argument after the built-in's own (pal: number,
  // offset, x, frame).
  const std::array<const void*, language::kBuiltinCount>* evaluators = nullptr;
  // Whether a pixel may read what an earlier pixel of its band stored (codegen/ finds it in the
  // IA-32 order): such a statement runs one pixel at a time, with its variables in their slots.
  bool readsEarlierPixels = false;
};

// The statement's code for `lanes`, or null when it cannot be made (memory ran out). Should the
// emitter run out of registers, it tries again with every value in memory, then one pixel at a
// time; NativeCode::attempt() says which attempt made it.
std::unique_ptr<NativeCode> compileNative(const PreparedStatement& statement, LaneSet lanes);

// Makes compileNative begin at attempt `attempt` (1 to 3; 1, the default, after a reset), so
// that a test can run the code the emitter falls back to.
void setFirstAttemptForTesting(int attempt);

}  // namespace zarno::codegen_x64
