/*
 * Lists a compiled block by handing writeListing its bytes, its address and two callbacks that
 * turn frame displacements and call targets into names.
 */
#include "codegen/code_listing.h"

#include "codegen/builtin_evaluators.h"
#include "codegen/eval_frame.h"
#include "codegen/instruction_decoder.h"
#include "language/builtin_functions.h"

namespace zarno::codegen {

std::string listCode(const CompiledCode& code, const language::SymbolTable& symbols) {
  ListingNames names;
  names.slotName = [&symbols](int8_t displacement) -> const char* {
    for (int i = 0; i < symbols.count(); ++i) {
      const language::Symbol& s = symbols.entry(i);
      // Symbols without a slot are passed over before a displacement is computed; a byte that
      // matches no variable yields null.
      if (s.kind == language::SymbolKind::Variable && s.slot >= 0 &&
          slotDisplacement(s.slot) == static_cast<uint8_t>(displacement)) {
        return s.name;
      }
    }
    return nullptr;
  };
  names.evaluatorName = [](uint32_t address) -> const char* {
    int builtin = evaluatorAt(address);
    // evaluatorAt gives -1 for an unknown address, which must not index the table.
    return builtin < 0 ? nullptr : language::kBuiltinFunctions[builtin].name;
  };
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code.base()));
  return writeListing(std::span(code.base(), static_cast<size_t>(code.size())), base, names);
}

}  // namespace zarno::codegen
