#include "codegen/code_listing.h"

#include <cstdio>
#include <string>

#include "codegen/builtin_evaluators.h"
#include "codegen/eval_frame.h"
#include "codegen/instruction_decoder.h"
#include "language/builtin_functions.h"
#if defined(__x86_64__)
#include "codegen_x64/native_listing.h"
#endif

namespace zarno::codegen {

std::string listCode(const CompiledCode& code, const language::SymbolTable& symbols) {
  ListingNames names;
  names.slotName = [&symbols](int8_t displacement) -> const char* {
    for (int i = 0; i < symbols.count(); ++i) {
      const language::Symbol& s = symbols.entry(i);
      if (s.kind == language::SymbolKind::Variable && s.slot >= 0 &&
          slotDisplacement(s.slot) == static_cast<uint8_t>(displacement)) {
        return s.name;
      }
    }
    return nullptr;
  };
  names.evaluatorName = [](uint32_t address) -> const char* {
    int builtin = evaluatorAt(address);
    return builtin < 0 ? nullptr : language::kBuiltinFunctions[builtin].name;
  };
  return writeListing(std::span(code.base(), static_cast<size_t>(code.size())), code.address(), names);
}

std::string listProgram(const StatementProgram& program) {
  std::string text;
  if (program.symbols == nullptr) return text;
#if defined(__x86_64__)
  if (program.native != nullptr) {
    const codegen_x64::NativeCode& native = *program.native;
    auto evaluatorName = [](uint64_t address) -> const char* {
      for (int i = 0; i < language::kBuiltinCount; ++i) {
        if (reinterpret_cast<uint64_t>(nativeEvaluator(i)) == address) return language::kBuiltinFunctions[i].name;
      }
      return nullptr;
    };
    char heading[96];
    std::snprintf(heading, sizeof heading, "x86-64 code, %s, %d pixel%s at a time\r\n",
                  std::string(codegen_x64::laneSetName(native.laneSet())).c_str(), native.lanes(),
                  native.lanes() == 1 ? "" : "s");
    text += heading;
    text += codegen_x64::listNativeCode(native.rowBytes(), reinterpret_cast<uint64_t>(native.rowBytes().data()), evaluatorName);
    if (native.exactRow() != nullptr) {
      text += "\r\nOne pixel at a time, for a row that faults\r\n";
      text += codegen_x64::listNativeCode(native.exactBytes(), reinterpret_cast<uint64_t>(native.exactBytes().data()),
                                          evaluatorName);
    }
  }
  if (program.code != nullptr) {
    text += "\r\nIA-32 reference code (not run in this build)\r\n";
    text += listCode(*program.code, *program.symbols);
  }
#else
  if (program.code != nullptr) text += listCode(*program.code, *program.symbols);
#endif
  return text;
}

}  // namespace zarno::codegen
