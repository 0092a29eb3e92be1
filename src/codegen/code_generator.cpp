/*
 * Turns an expression tree into x86 machine code by copying byte templates and filling in the
 * parts that vary. A node's kind and the classes of its children form the key that finds its
 * template, whose items then emit literal bytes, operands, register moves and, recursively, the
 * children's code. The output position advances even when nothing is stored, so measuring and
 * writing follow the same path. A failure sets a flag that also stops the enclosing templates and
 * makes the result -1. Jumps go out as placeholders and are patched once their targets are known.
 */
#include "codegen/code_generator.h"

#include "codegen/builtin_evaluators.h"
#include "codegen/eval_frame.h"
#include "codegen/runtime_tables.h"
#include "codegen/template_table.h"
#include "language/node_kind_info.h"
#include "platform/message_sink.h"

namespace zarno::codegen {

using language::ExprNode;
using language::kindInfo;
using language::NodeKind;

OperandClass operandClass(const ExprNode* child) {
  if (child == nullptr) return OperandClass::Absent;
  switch (child->kind) {
    case NodeKind::Number:
    case NodeKind::FoldedConstant: return OperandClass::Constant;
    case NodeKind::Variable: return OperandClass::MemoryVariable;
    case NodeKind::RegisterX: return OperandClass::RegisterVariable;
    default: return OperandClass::General;
  }
}

// A child that the kind's print items do not name stays Absent in the key, even if the node has
// one.
uint32_t nodeKey(const ExprNode* node) {
  OperandClass class0 = OperandClass::Absent;
  OperandClass class1 = OperandClass::Absent;
  for (language::PrintItem item : kindInfo(node->kind).printItems) {
    if (item == language::kChild0) class0 = operandClass(node->child[0]);
    if (item == language::kChild1) class1 = operandClass(node->child[1]);
  }
  return templateKey(node->kind, class0, class1);
}

const CodeTemplate* lookupTemplate(const ExprNode* node) {
  if (language::nodeKindInfo(node->kind) == nullptr) return nullptr;
  uint32_t key = nodeKey(node);
  const CodeTemplate* found = findTemplate(key);
  // The fallbacks build on each other: a (Constant, MemoryVariable) node tries that pair, then
  // (General, MemoryVariable), then (General, General). The pair (Constant, General) is not tried
  // for it.
  if (found == nullptr && keyClass0(key) != OperandClass::Absent) {
    key = templateKey(keyKind(key), OperandClass::General, keyClass1(key));
    found = findTemplate(key);
  }
  if (found == nullptr && keyClass1(key) != OperandClass::Absent) {
    key = templateKey(keyKind(key), keyClass0(key), OperandClass::General);
    found = findTemplate(key);
  }
  if (found == nullptr) platform::showMessage("INTERNAL ERROR:  Need to define a COD");
  return found;
}

// The last record of the table has no successor, and neither has a record from outside the table,
// so a continuation cannot run on into unrelated memory.
const CodeTemplate* nextRecord(const CodeTemplate* record) {
  const CodeTemplate* next = record + 1;
  if (record >= templateTable.data() && next < templateTable.data() + templateTable.size()) return next;
  return nullptr;
}

void CodeGenerator::emitByte(uint32_t value) {
  if (writing_) base_[position_ - start_] = static_cast<uint8_t>(value);
  ++position_;
}

void CodeGenerator::emit32(uint32_t value) {
  for (int i = 0; i < 4; ++i) emitByte(value >> (8 * i));
}

// The range check comes before the test for writing, so a jump that is too long already fails the
// measure pass.
void CodeGenerator::patch8(uint32_t at, int32_t value) {
  if (value < -128 || value > 127) return fail();  // a template's short jump must reach its label
  if (writing_) base_[at - start_] = static_cast<uint8_t>(value);
}

void CodeGenerator::patch32(uint32_t at, uint32_t value) {
  if (!writing_) return;
  for (int i = 0; i < 4; ++i) base_[at - start_ + i] = static_cast<uint8_t>(value >> (8 * i));
}

// PUSH and POP take one byte and a register move two, 0x8B and a byte with the destination in bits
// 3-5 and the source in bits 0-2: register 1 from register 0 gives 8B C8. Equal locations emit
// nothing.
void CodeGenerator::move(uint32_t destination, uint32_t source) {
  if (destination == source) return;
  if (destination == kStack) return emitByte(0x50 + registerNumber(source));  // PUSH source
  if (source == kStack) return emitByte(0x58 + registerNumber(destination));  // POP destination
  emitByte(0x8B);                                                             // MOV destination, source
  emitByte(0xC0 + 8 * registerNumber(destination) + registerNumber(source));
}

void CodeGenerator::emitNode(const ExprNode* node) {
  if (node == nullptr) return;
  const CodeTemplate* record = lookupTemplate(node);
  if (record == nullptr) return fail();
  emitTemplate(node, record);
}

void CodeGenerator::emitOperand(const ExprNode* node, bool asByte) {
  if (node == nullptr) return;
  switch (kindInfo(node->kind).baseKind) {
    case NodeKind::Number:
      if (asByte) return emitByte(static_cast<uint32_t>(node->value()));
      return emit32(static_cast<uint32_t>(node->value()));
    case NodeKind::Variable:
      return emitByte(slotDisplacement(symbols_.entry(node->symbol).slot));
    case NodeKind::Call: {
      int builtin = symbols_.entry(node->symbol).builtin;
      // A call displacement counts from the end of its own four bytes: with the field at 0x1001
      // and the evaluator at 0x2000 it is 0x2000 - 0x1005 = 0xFFB.
      return emit32(evaluatorAddress(builtin) - (position_ + 4));
    }
    default:
      return;
  }
}

void CodeGenerator::emitTemplate(const ExprNode* node, const CodeTemplate* record) {
  struct LocalLabel {
    uint32_t position = 0;
    uint32_t patchAt = 0;
    int width = 0;  // of the pending reference: 0 none, 8 or 32
  };
  // Each expansion has its own labels, so a child's template can reuse its parent's label numbers.
  // A label holds one pending reference; a second one to the same number would replace the first.
  std::array<LocalLabel, kLocalLabelCount> labels{};
  uint32_t labelCount = 0;
  const bool hasSaveLocation = node != nullptr && node->resultMask != kNoRegister;

  TemplateItems items(record, nextRecord);
  while (!failed_ && items.advance()) {
    const uint32_t item = items.item();
    if (isByteItem(item)) {
      if ((item & kOmitted) == 0) emitByte(item);
      continue;
    }
    const uint32_t argument = itemArgument(item);
    switch (itemGroup(item)) {
      // Pads with NOPs: from position 13 to a multiple of 8 takes three. The position starts at 0
      // when measuring and at the origin when writing, so the padding is sure to match only if the
      // origin is a multiple of the alignment.
      case ItemGroup::Align:
        while (argument != 0 && position_ % argument != 0) emitByte(0x90);
        break;
      case ItemGroup::Child:
        if (isChildItem(item) && node != nullptr) emitChild(*node, childIndex(item));
        break;
      case ItemGroup::Operand:
        if (item == kOperandSelf) {
          emitOperand(node, false);
        } else if (item == kOperandChild0 || item == kOperand8Child0) {
          if (node != nullptr) emitOperand(node->child[0], item == kOperand8Child0);
        } else if (item == kOperandChild1 || item == kOperand8Child1) {
          if (node != nullptr) emitOperand(node->child[1], item == kOperand8Child1);
        } else if (item == kFrameField) {
          emitByte(items.operand());
        } else if (item == kTableAddress) {
          emit32(runtimeTableAddress(static_cast<RuntimeTable>(items.operand())));
        } else if (item == kSharedSlot) {
          if (node != nullptr) emitByte(slotDisplacement(node->tempSlot));
        }
        break;
      case ItemGroup::Label:
        if (argument >= kLocalLabelCount) return fail();
        labels[argument].position = position_;
        break;
      case ItemGroup::Ref8:
      case ItemGroup::Ref32: {
        if (argument >= kLocalLabelCount) return fail();
        const bool short8 = itemGroup(item) == ItemGroup::Ref8;
        labels[argument].patchAt = position_;
        labels[argument].width = short8 ? 8 : 32;
        if (argument + 1 > labelCount) labelCount = argument + 1;
        if (short8) {
          emitByte(argument);
        } else {
          emit32(0);
        }
        break;
      }
      case ItemGroup::GlobalLabel:
        if (defCount_ == kGlobalLabelCapacity) return fail();
        defs_[defCount_++] = {argument, position_, false};
        break;
      // The target may lie in a template not yet emitted, so the place is only recorded here;
      // generateFunction fills in the four bytes after the last template.
      case ItemGroup::GlobalRef:
        if (refCount_ == kGlobalLabelCapacity) return fail();
        refs_[refCount_++] = {argument, position_, (argument & kAbsoluteReference) != 0};
        emit32(0);
        break;
      case ItemGroup::Register:
        // Without a node or a result location, save, restore and temporary items all emit nothing,
        // which keeps takes and gives paired.
        if (!hasSaveLocation) break;
        if (item == kSave) {
          move(node->resultMask, kEax);
        } else if (item == kRestore) {
          move(items.record().saveRegister, node->resultMask);
        } else if (item == kTempTake) {
          // Beyond the last slot a displacement would wrap into the frame's own fields.
          if (nextSlot >= kMaxFrameSlots) {
            // begin() clears failed_ but not this flag, so the caller can still learn the cause
            // after the pass.
            slotsExhausted_ = true;
            return fail();
          }
          emitByte(slotDisplacement(nextSlot++));
        } else if (item == kTempGive) {
          // Temporaries nest like a stack: a take at nextSlot 5 uses slot 5 and leaves 6, and the
          // matching give steps back to 5 and names the same slot.
          emitByte(slotDisplacement(--nextSlot));
        }
        break;
    }
  }
  if (!items.ended()) fail();
  if (failed_) return;

  // Every shared value goes to its slot as soon as it is computed.
  if (node != nullptr && node->kind != NodeKind::SharedValue && node->tempSlot != language::kNoSlot) {
    // The null node keeps this nested expansion from storing again; the slot's displacement
    // completes the instruction the template leaves open.
    emitTemplate(nullptr, &specialTemplates[toIndex(SpecialTemplate::StoreShared)]);
    emitByte(slotDisplacement(node->tempSlot));
  }

  // Distances are known only now, as children's code may lie between a jump and its label. They
  // count from the end of the field: an 8-bit field at 0x20 with its label at 0x2A gets 9.
  for (uint32_t n = 0; n < labelCount; ++n) {
    const LocalLabel& l = labels[n];
    if (l.width == 32) patch32(l.patchAt, l.position - l.patchAt - 4);
    if (l.width == 8) patch8(l.patchAt, static_cast<int32_t>(l.position - l.patchAt - 1));
  }
}

void CodeGenerator::begin(uint8_t* out, uint32_t origin) {
  base_ = out;
  writing_ = out != nullptr;
  start_ = origin;
  position_ = start_;
  refCount_ = defCount_ = 0;
  failed_ = false;
}

// Unlike generateFunction, this leaves nextSlot wherever the template's takes and gives put it.
int32_t CodeGenerator::expandTemplate(const ExprNode* node, const CodeTemplate& record, uint8_t* out, uint32_t origin) {
  begin(out, origin);
  emitTemplate(node, &record);
  return failed_ ? -1 : static_cast<int32_t>(position_ - start_);
}

int32_t CodeGenerator::generateFunction(uint8_t* out, uint32_t origin) {
  begin(out, out != nullptr ? origin : 0);
  const int firstTemporary = nextSlot;

  auto special = [this](SpecialTemplate s) { emitTemplate(nullptr, &specialTemplates[toIndex(s)]); };
  special(SpecialTemplate::Start);
  special(SpecialTemplate::Prologue);
  special(SpecialTemplate::LoopHead);
  // The tree is expanded afresh for each of the four pixels, since call displacements depend on
  // where each copy lies.
  emitNode(root_);
  special(SpecialTemplate::FirstPixel);
  emitNode(root_);
  special(SpecialTemplate::SecondPixel);
  emitNode(root_);
  special(SpecialTemplate::ThirdPixel);
  emitNode(root_);
  special(SpecialTemplate::FourthPixel);
  special(SpecialTemplate::LoopEnd);
  special(SpecialTemplate::Epilogue);
  special(SpecialTemplate::Return);
  nextSlot = firstTemporary;  // temporaries are paired, but a failed pass may leave some taken
  if (failed_) return -1;

  if (writing_) {
    for (int r = 0; r < refCount_; ++r) {
      for (int d = 0; d < defCount_; ++d) {
        if (globalLabelNumber(defs_[d].identity) != globalLabelNumber(refs_[r].identity)) continue;
        const GlobalLabel& ref = refs_[r];
        // For a field at 0x1010 and a label at 0x1080, a relative reference gets 0x6C and an
        // absolute one 0x1080.
        patch32(ref.position, ref.absolute ? defs_[d].position : defs_[d].position - ref.position - 4);
      }
    }
  }
  return static_cast<int32_t>(position_ - start_);
}

}  // namespace zarno::codegen
