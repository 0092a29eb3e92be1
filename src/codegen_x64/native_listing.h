#pragma once
// The listing of x86-64 code, disassembled with Capstone in 64-bit mode, in the form of the
// IA-32 listing: one line per instruction, its address in lower-case hexadecimal, the mnemonic
// in upper case in 8 columns and the operands, CR LF line ends.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zarno::codegen_x64 {

// `name` gives the built-in whose evaluator starts at an address an instruction loads, or null;
// the line then ends with the name in parentheses.
std::string listNativeCode(std::span<const uint8_t> code, uint64_t address,
                           const std::function<const char*(uint64_t)>& name = {});

}  // namespace zarno::codegen_x64
