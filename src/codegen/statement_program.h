#pragma once
// One statement of a bene: its tree, its symbol table and, once compiled, its machine code.

#include <cstdint>
#include <memory>

#include <string_view>

#include "codegen/compiled_code.h"
#if defined(__x86_64__)
#include "codegen_x64/native_code.h"
#endif
#include "language/expr_node.h"
#include "language/parse_error.h"
#include "language/symbol_table.h"
#include "platform/fault_guard.h"

namespace zarno::codegen {

// Bits of StatementProgram::inputFlags: what a statement reads from outside. Bit 4 would say
// that a built-in with flag 8 is used; no built-in carries it, so it is never set.
inline constexpr uint32_t kReadsSpectrum = 1u << 0;
inline constexpr uint32_t kReadsVolume = 1u << 1;
inline constexpr uint32_t kReadsMouse = 1u << 2;
inline constexpr uint32_t kReadsWaveform = 1u << 3;
inline constexpr uint32_t kReadsPreviousFrame = 1u << 5;
// The bits inputFlags may hold.
inline constexpr uint32_t kInputFlagBits = 0x3F;

// The general registers at a fault (i386 or x86-64, as the build), as the diagnosis file prints
// them.
using FaultContext = platform::FaultRegisters;

struct StatementProgram {
  language::ExprTree tree;
  std::unique_ptr<language::SymbolTable> symbols;
  // The IA-32 code of the templates: what runs in the i386 build, reference bytes in a 64-bit
  // one.
  std::unique_ptr<CompiledCode> code;
#if defined(__x86_64__)
  // What runs in a 64-bit build: the x86-64 code of the same statement.
  std::unique_ptr<codegen_x64::NativeCode> native;
#endif
  uint32_t inputFlags = 0;
  uint32_t faultCode = 0;
  FaultContext faultContext{};
  // Passes run so far (runImage calls): what tells one frame's `rand` numbers from the next.
  uint32_t passCount = 0;
  // What a pixel of the code that runs costs, estimated from the code when it was made: in
  // picoseconds of a processor of about 4 GHz (band_pool.h splits images by it).
  uint32_t pixelCost = 0;
  // Whether a pixel may read what an earlier pixel of its band stored (a variable read before
  // the pixel stores it keeps the previous pixel's value): the picture then depends on where
  // the bands begin, and both builds split it by the same rule (kBandDependentPixelCost).
  bool readsEarlierPixels = false;

  // Drops the compiled code (both, in a 64-bit build).
  void clearCode() {
    code.reset();
#if defined(__x86_64__)
    native.reset();
#endif
  }
  // Whether there is code that runs.
  bool runs() const {
#if defined(__x86_64__)
    return native != nullptr;
#else
    return code != nullptr;
#endif
  }
  // Takes the other program's code (both, in a 64-bit build).
  void takeCode(StatementProgram& other) {
    code = std::move(other.code);
#if defined(__x86_64__)
    native = std::move(other.native);
#endif
  }

  // Parses the statement at `position` with a fresh symbol table and compiles it; on success
  // `position` is just past the statement. False, with the first error in `error`, otherwise
  // (error.outOfMemory() when memory ran out, which no change of the text would mend).
  bool compileText(const char*& position, language::ParseError& error);
  // The same for a default statement, whose error is discarded.
  bool compileDefault(const char* text);
  // True when the statement's first element is an Assign (not a Declare) to `name`.
  bool assignsTo(std::string_view name) const;
  bool assignsTo(language::PredefinedVariable variable) const { return assignsTo(language::nameOf(variable)); }
  // The printed statement followed by `suffix`; -1 (and an empty text) when it does not fit.
  int textOf(char* output, int capacity, std::string_view suffix) const;
};

}  // namespace zarno::codegen
