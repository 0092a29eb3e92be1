/*
 * Walks the code once from front to back, with Capstone moving the byte pointer, the remaining
 * count and the address together. Bytes it cannot decode are stepped over one at a time, so the
 * listing covers the whole span.
 */
#include "codegen_x64/native_listing.h"

#include <capstone/capstone.h>

#include <cctype>
#include <cstdio>

namespace zarno::codegen_x64 {

std::string listNativeCode(std::span<const uint8_t> code, uint64_t address,
                           const std::function<const char*(uint64_t)>& name) {
  std::string out;
  csh handle = 0;
  // When Capstone cannot be opened the listing is empty.
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return out;
  // Must come before cs_malloc, which allocates the detail record read below only when this option
  // is on.
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  const uint8_t* bytes = code.data();
  size_t left = code.size();
  uint64_t at = address;
  char line[256];
  while (left > 0) {
    const uint64_t start = at;
    // A failed decode leaves bytes, left and at unchanged, so the branch advances all three
    // itself; otherwise the loop would never end.
    if (!cs_disasm_iter(handle, &bytes, &left, &at, insn)) {
      // Data (the constant pool) or bytes Capstone does not know: one DB line per byte.
      std::snprintf(line, sizeof line, "%lx   DB      %02x\r\n", static_cast<unsigned long>(start), *bytes);
      out += line;
      ++bytes;
      --left;
      ++at;
      continue;
    }
    std::string mnemonic = insn->mnemonic;
    for (char& c : mnemonic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Mnemonics of 8 letters and more (VPBROADCASTD) keep a space before their operands.
    if (insn->op_str[0] != '\0' && mnemonic.size() >= 8) mnemonic += ' ';
    std::snprintf(line, sizeof line, "%lx   %-8s%s", static_cast<unsigned long>(insn->address), mnemonic.c_str(),
                  insn->op_str);
    out += line;
    if (name && insn->detail != nullptr) {
      const cs_x86& x86 = insn->detail->x86;
      for (int i = 0; i < x86.op_count; ++i) {
        // Evaluator addresses appear as immediates: the row emitter loads one into RAX, then calls
        // through it.
        if (x86.operands[i].type != X86_OP_IMM) continue;
        if (const char* n = name(static_cast<uint64_t>(x86.operands[i].imm))) {
          out += " (";
          out += n;
          out += ")";
        }
      }
    }
    out += "\r\n";
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return out;
}

}  // namespace zarno::codegen_x64
