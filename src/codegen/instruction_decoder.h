#pragma once
// A self-contained IA-32 (32-bit mode) instruction decoder that prints Intel-order assembly text,
// and the code listing built on it (the "zarno.asm" listing of a statement's row function).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zarno::codegen {

// The longest instruction the processor accepts; longer prefix runs are not an instruction.
inline constexpr int kMaxInstructionLength = 15;
// Listing lines longer than this are broken at a double blank.
inline constexpr int kListingLineWidth = 80;

// Names the listing puts beside frame reads and calls. The symbol table and the built-in
// evaluators belong to other components, so they come in through these callbacks; an empty
// callback or a null result means "no name".
struct ListingNames {
  // Name of the variable whose frame slot has this [EDI+d8] displacement.
  std::function<const char*(int8_t displacement)> slotName;
  // Name of the built-in whose evaluator starts at this address.
  std::function<const char*(uint32_t address)> evaluatorName;
};

struct DecodedInstruction {
  int length = 1;      // bytes consumed; always at least 1
  std::string text;    // e.g. "MOV     EAX,[EDI+48] (y)" or "DB      0f"
  bool known = false;  // false: `text` is a "DB" line
};

// Decodes the instruction at the start of `bytes`, whose first byte lies at `address` (relative
// targets print as absolute addresses). Never reads past the end of `bytes` nor beyond
// kMaxInstructionLength bytes; an instruction cut off by the end is data covering all of `bytes`.
// (An empty span gives a data line without bytes and length 1.)
DecodedInstruction decodeInstruction(std::span<const uint8_t> bytes, uint32_t address,
                                     const ListingNames& names = {});

// Listing of a whole code block: one "address  " + " " + text line per instruction, each ended by
// "\r\n"; lines over kListingLineWidth characters are continued on the next line.
std::string writeListing(std::span<const uint8_t> code, uint32_t baseAddress,
                         const ListingNames& names = {});

}  // namespace zarno::codegen
