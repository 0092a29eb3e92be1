#pragma once
// The template interpreter: emits one statement's row function, in a measure pass that only
// counts bytes and a write pass into a block of exactly that size.

#include <array>
#include <cstdint>

#include "codegen/code_template.h"
#include "language/expr_node.h"
#include "language/symbol_table.h"

namespace zarno::codegen {

// The operand class of a child in a template key.
OperandClass operandClass(const language::ExprNode* child);
// The template key of a node, from its kind and the classes of the children its print items name.
uint32_t nodeKey(const language::ExprNode* node);
// The first template for `node`, falling back to the General class for child 0, then child 1;
// nullptr (after showing "INTERNAL ERROR:  Need to define a COD") when there is none.
const CodeTemplate* lookupTemplate(const language::ExprNode* node);
// The record after `record` in the template table (where a continuation goes on).
const CodeTemplate* nextRecord(const CodeTemplate* record);

class CodeGenerator {
 public:
  CodeGenerator(language::ExprNode* root, language::SymbolTable& symbols) : root_(root), symbols_(symbols) {}
  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;
  virtual ~CodeGenerator() = default;

  // Emits the whole row function into `out` (write pass) or nowhere (measure pass, out null) and
  // returns its size in bytes; -1 when the code cannot be generated (a missing template, a jump
  // out of range, or more frame slots than the frame has). The written code is placed at
  // `origin`, the address its absolute references count from: where `out` is when the code runs
  // there, the notional code base of the reference bytes of a 64-bit build.
  int32_t generateFunction(uint8_t* out, uint32_t origin);
  int32_t generateFunction(uint8_t* base) {
    return generateFunction(base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)));
  }

  // The first free frame slot after the variables (and, once sharing ran, the shared values).
  int nextSlot = 0;
  bool slotsExhausted() const { return slotsExhausted_; }

  // Expands the one template `record` (with its continuation records) for `node`, null for a
  // special template, as code that starts at address `origin`: into `out`, or nowhere when `out`
  // is null. Local labels are resolved, global ones are not. The size, or -1 when the template
  // cannot be emitted.
  int32_t expandTemplate(const language::ExprNode* node, const CodeTemplate& record, uint8_t* out, uint32_t origin);

  // Emits `move destination, source` (register masks, or kStack for PUSH/POP).
  void move(uint32_t destination, uint32_t source);

 protected:
  // The code of child `index` of `node` (a kChild0..kChild2 item): the child's own template,
  // nothing for a missing child. The template tests put marker bytes here instead.
  virtual void emitChild(const language::ExprNode& node, int index) { emitNode(node.child[index]); }
  void emitByte(uint32_t value);

 private:
  void begin(uint8_t* out, uint32_t origin);
  struct GlobalLabel {
    uint32_t identity;
    uint32_t position;
    bool absolute;
  };

  void emitNode(const language::ExprNode* node);
  void emitTemplate(const language::ExprNode* node, const CodeTemplate* record);
  void emitOperand(const language::ExprNode* node, bool asByte);
  void emit32(uint32_t value);
  void patch8(uint32_t at, int32_t value);
  void patch32(uint32_t at, uint32_t value);
  void fail() { failed_ = true; }

  language::ExprNode* root_;
  language::SymbolTable& symbols_;
  uint8_t* base_ = nullptr;
  uint32_t start_ = 0;     // position of the first byte: 0 when measuring, the base's address when writing
  uint32_t position_ = 0;  // output position
  bool writing_ = false;
  bool failed_ = false;
  bool slotsExhausted_ = false;
  int refCount_ = 0;
  int defCount_ = 0;
  std::array<GlobalLabel, kGlobalLabelCapacity> refs_{};
  std::array<GlobalLabel, kGlobalLabelCapacity> defs_{};
};

}  // namespace zarno::codegen
