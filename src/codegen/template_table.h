#pragma once
// The two fixed template tables: the node templates, searched by key in order (the first match
// wins), and the special templates that build the row function around a statement's code.

#include <array>

#include "codegen/code_template.h"

namespace zarno::codegen {

// One row per template; a row longer than one record goes on in continuation records that
// follow it directly (key kNoNodeKey, no save register, no clobbers).
inline constexpr int kNodeTemplateCount = 108;
inline constexpr int kTemplateRecordCount = 114;
extern const std::array<CodeTemplate, kTemplateRecordCount> templateTable;
// The first record of templateTable whose key's low 16 bits are `key`; null when there is none.
// The same answer as a search in order, from an index built with the table.
const CodeTemplate* findTemplate(uint32_t key);

// The special templates by index. 2 and 11 are unused and empty.
enum class SpecialTemplate : int {
  Start = 0,         // empty
  Return = 1,        // RET 4
  LoopHead = 3,      // saves registers, x = 0, aligned loop head, accumulator cleared
  FirstPixel = 4,    // result into bits 0-7, x += step
  SecondPixel = 5,   // bits 8-15
  ThirdPixel = 6,    // bits 16-23
  FourthPixel = 7,   // bits 24-31
  LoopEnd = 8,       // stores the four pixels, loops while x < width, restores registers
  Prologue = 9,      // EDI = the frame argument
  Epilogue = 10,     // restores EDI
  StoreShared = 12,  // MOV [EDI+d8], EAX; the emitter follows it with the slot's byte
};
inline constexpr int kSpecialTemplateCount = 13;
extern const std::array<CodeTemplate, kSpecialTemplateCount> specialTemplates;

constexpr int toIndex(SpecialTemplate special) { return static_cast<int>(special); }

// The global label of the loop head: LoopHead defines it, LoopEnd jumps back to it.
inline constexpr uint32_t kLoopHeadLabel = 1;

}  // namespace zarno::codegen
