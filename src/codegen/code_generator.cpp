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

uint32_t nodeKey(const ExprNode* node) {
  OperandClass class0 = OperandClass::Absent;
  OperandClass class1 = OperandClass::Absent;
  for (language::PrintItem item : kindInfo(node->kind).printItems) {
    if (item == language::kChild0) class0 = operandClass(node->child[0]);
    if (item == language::kChild1) class1 = operandClass(node->child[1]);
  }
  return templateKey(node->kind, class0, class1);
}

namespace {

const CodeTemplate* findKey(uint32_t key) {
  for (const CodeTemplate& record : templateTable) {
    if ((record.key & kKeyMask) == key) return &record;
  }
  return nullptr;
}

}  // namespace

const CodeTemplate* lookupTemplate(const ExprNode* node) {
  if (language::nodeKindInfo(node->kind) == nullptr) return nullptr;
  uint32_t key = nodeKey(node);
  const CodeTemplate* found = findKey(key);
  if (found == nullptr && keyClass0(key) != OperandClass::Absent) {
    key = templateKey(keyKind(key), OperandClass::General, keyClass1(key));
    found = findKey(key);
  }
  if (found == nullptr && keyClass1(key) != OperandClass::Absent) {
    key = templateKey(keyKind(key), keyClass0(key), OperandClass::General);
    found = findKey(key);
  }
  if (found == nullptr) platform::showMessage("INTERNAL ERROR:  Need to define a COD");
  return found;
}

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

void CodeGenerator::patch8(uint32_t at, int32_t value) {
  if (value < -128 || value > 127) return fail();  // a template's short jump must reach its label
  if (writing_) base_[at - start_] = static_cast<uint8_t>(value);
}

void CodeGenerator::patch32(uint32_t at, uint32_t value) {
  if (!writing_) return;
  for (int i = 0; i < 4; ++i) base_[at - start_ + i] = static_cast<uint8_t>(value >> (8 * i));
}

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
  std::array<LocalLabel, kLocalLabelCount> labels{};
  uint32_t labelCount = 0;
  const bool hasSaveLocation = node != nullptr && static_cast<uint32_t>(node->resultMask) != kNoRegister;

  const CodeTemplate* current = record;
  for (int i = 0; i < kTemplateItemCount && !failed_; ++i) {
    const uint32_t item = current->items[i];
    if (item == kEnd) break;
    if (item == kContinue) {
      current = nextRecord(current);
      if (current == nullptr) return fail();
      i = -1;
      continue;
    }
    if (item == kNothing) continue;
    const uint32_t group = item >> 8;
    const uint32_t low = item & 0xFF;
    if (item < 0x1000 && group >= 1 && group <= 9) {
      switch (group) {
        case 1:  // align
          while (low != 0 && position_ % low != 0) emitByte(0x90);
          continue;
        case 2:
          if (low >= 1 && low <= 3 && node != nullptr) emitNode(node->child[low - 1]);
          continue;
        case 3:
          if (item == kOperandSelf) {
            emitOperand(node, false);
          } else if (item == kOperandChild0 || item == kOperand8Child0) {
            if (node != nullptr) emitOperand(node->child[0], item == kOperand8Child0);
          } else if (item == kOperandChild1 || item == kOperand8Child1) {
            if (node != nullptr) emitOperand(node->child[1], item == kOperand8Child1);
          } else if (item == kFrameField) {
            if (++i >= kTemplateItemCount) return fail();
            emitByte(current->items[i]);
          } else if (item == kTableAddress) {
            if (++i >= kTemplateItemCount) return fail();
            emit32(runtimeTableAddress(static_cast<RuntimeTable>(current->items[i])));
          } else if (item == kSharedSlot) {
            if (node != nullptr) emitByte(slotDisplacement(node->tempSlot));
          }
          continue;
        case 4:
          if (low >= kLocalLabelCount) return fail();
          labels[low].position = position_;
          continue;
        case 5:
        case 9:
          if (low >= kLocalLabelCount) return fail();
          labels[low].patchAt = position_;
          labels[low].width = group == 5 ? 8 : 32;
          if (low + 1 > labelCount) labelCount = low + 1;
          if (group == 5) {
            emitByte(low);
          } else {
            emit32(0);
          }
          continue;
        case 6:
          if (defCount_ == static_cast<int>(defs_.size())) return fail();
          defs_[defCount_++] = {low, position_, false};
          continue;
        case 7:
          if (refCount_ == static_cast<int>(refs_.size())) return fail();
          refs_[refCount_++] = {low, position_, (low & kAbsoluteReference) != 0};
          emit32(0);
          continue;
        case 8:
          if (!hasSaveLocation) continue;
          if (item == kSave) {
            move(static_cast<uint32_t>(node->resultMask), kEax);
          } else if (item == kRestore) {
            move(current->saveRegister, static_cast<uint32_t>(node->resultMask));
          } else if (item == kTempTake) {
            // Beyond the last slot a displacement would wrap into the frame's own fields.
            if (nextSlot >= kMaxFrameSlots) {
              slotsExhausted_ = true;
              return fail();
            }
            emitByte(slotDisplacement(nextSlot++));
          } else if (item == kTempGive) {
            emitByte(slotDisplacement(--nextSlot));
          }
          continue;
        default:
          continue;
      }
    }
    if ((item & kOmitted) == 0) emitByte(item);
  }
  if (failed_) return;

  // Every shared value goes to its slot as soon as it is computed.
  if (node != nullptr && node->kind != NodeKind::SharedValue && node->tempSlot != language::kNoSlot) {
    emitTemplate(nullptr, &specialTemplates[toIndex(SpecialTemplate::StoreShared)]);
    emitByte(slotDisplacement(node->tempSlot));
  }

  for (uint32_t n = 0; n < labelCount; ++n) {
    const LocalLabel& l = labels[n];
    if (l.width == 32) patch32(l.patchAt, l.position - l.patchAt - 4);
    if (l.width == 8) patch8(l.patchAt, static_cast<int32_t>(l.position - l.patchAt - 1));
  }
}

int32_t CodeGenerator::generateFunction(uint8_t* base) {
  base_ = base;
  writing_ = base != nullptr;
  start_ = writing_ ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) : 0;
  position_ = start_;
  refCount_ = defCount_ = 0;
  failed_ = false;
  const int firstTemporary = nextSlot;

  auto special = [this](SpecialTemplate s) { emitTemplate(nullptr, &specialTemplates[toIndex(s)]); };
  special(SpecialTemplate::Start);
  special(SpecialTemplate::Prologue);
  special(SpecialTemplate::LoopHead);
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
        if ((defs_[d].identity & 0x7F) != (refs_[r].identity & 0x7F)) continue;
        const GlobalLabel& ref = refs_[r];
        patch32(ref.position, ref.absolute ? defs_[d].position : defs_[d].position - ref.position - 4);
      }
    }
  }
  return static_cast<int32_t>(position_ - start_);
}

}  // namespace zarno::codegen
