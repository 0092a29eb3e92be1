#pragma once
// The code template record and its item words. A template is a small program for the emitter:
// literal bytes, the code of a child, operand values, local and global labels and the moves that
// keep a first operand while the second one is computed. The names below let a template row be
// read as the machine code it emits.

#include <array>
#include <bit>
#include <cstdint>

#include "language/expr_node.h"
#include "language/node_kind.h"

namespace zarno::codegen {

// Registers are named by one-bit masks; the bit number is the register's number in the encoding.
inline constexpr uint32_t kEax = 0x0001;
inline constexpr uint32_t kEcx = 0x0002;
inline constexpr uint32_t kEdx = 0x0004;
inline constexpr uint32_t kEbx = 0x0008;
inline constexpr uint32_t kEsp = 0x0010;
inline constexpr uint32_t kEbp = 0x0020;
inline constexpr uint32_t kEsi = 0x0040;
inline constexpr uint32_t kEdi = 0x0080;
inline constexpr uint32_t kStack = 0x4000;  // a save location reached by PUSH and POP
using language::kNoRegister;                 // no save location / clobbers nothing

// The number of a single register (0 for EAX ... 7 for EDI), as the opcode and ModRM use it.
constexpr int registerNumber(uint32_t mask) { return std::countr_zero(mask); }

// What kind of operand a child is, as far as template choice cares. Class 3 is never used.
enum class OperandClass : uint32_t {
  Constant = 0,          // a Number or FoldedConstant: an immediate
  MemoryVariable = 1,    // a Variable: [EDI + its slot]
  RegisterVariable = 2,  // RegisterX: x, held in ESI
  General = 4,           // anything else: its value is computed into EAX
  Absent = 5,            // no such child
};

// Template key: bits 0-9 the node kind, 10-12 child 0's class, 13-15 child 1's class. Only the
// low 16 bits of a record's key word take part in the search.
constexpr uint32_t templateKey(language::NodeKind kind, OperandClass child0, OperandClass child1) {
  return (static_cast<uint32_t>(language::toInt(kind)) & 0x3FF) |
         (static_cast<uint32_t>(child0) << 10) | (static_cast<uint32_t>(child1) << 13);
}
inline constexpr uint32_t kKeyMask = 0xFFFF;

constexpr language::NodeKind keyKind(uint32_t key) {
  return static_cast<language::NodeKind>(key & 0x3FF);
}
constexpr OperandClass keyClass0(uint32_t key) { return static_cast<OperandClass>((key >> 10) & 7); }
constexpr OperandClass keyClass1(uint32_t key) { return static_cast<OperandClass>((key >> 13) & 7); }

// The key of continuation records and special templates: kind 85 with both classes absent,
// which no node ever has, so a search never lands on them.
inline constexpr uint32_t kNoNodeKey =
    templateKey(language::NodeKind::None, OperandClass::Absent, OperandClass::Absent);
static_assert(kNoNodeKey == 0xB455);

inline constexpr int kTemplateItemCount = 32;
inline constexpr int kTemplateWordCount = 35;

struct CodeTemplate {
  uint32_t key;
  uint32_t saveRegister;  // where RESTORE puts the saved first operand; kNoRegister when unused
  uint32_t clobberMask;   // registers the template's own instructions overwrite; kNoRegister for none
  std::array<uint32_t, kTemplateItemCount> items;
};
static_assert(sizeof(CodeTemplate) == kTemplateWordCount * sizeof(uint32_t));

// Item words. Every item is below 0x10000. An item 0x01nn to 0x09nn is a directive: its high
// byte names the group, its low byte the argument (a boundary, child, label number, ...). The word
// that follows kFrameField or kTableAddress is that item's operand, not an item.

enum class ItemGroup : uint32_t {
  Align = 1,        // nn: pad with NOPs (0x90) to a multiple of nn, a power of two
  Child = 2,        // nn = 1..3: the code of child nn - 1; nothing when it is missing
  Operand = 3,      // nn: which operand value (below)
  Label = 4,        // nn: define local label nn
  Ref8 = 5,         // nn: one placeholder byte, patched with the distance to local label nn
  GlobalLabel = 6,  // nn: define global label nn
  GlobalRef = 7,    // nn: four placeholder bytes for global label nn
  Register = 8,     // nn: a register directive (below)
  Ref32 = 9,        // nn: four placeholder bytes, patched with the distance to local label nn
};

constexpr uint32_t itemWord(ItemGroup group, uint32_t argument) {
  return static_cast<uint32_t>(group) << 8 | argument;
}
// The argument byte of a directive.
constexpr uint32_t itemArgument(uint32_t item) { return item & 0xFF; }

inline constexpr uint32_t kEnd = 0xFFFF;
inline constexpr uint32_t kContinue = 0xFFFE;  // go on with the next record's items
inline constexpr uint32_t kNothing = 0xFFFD;

// Whether `item` is a directive of some group (what a byte item never is).
constexpr bool isDirective(uint32_t item) {
  return item >= itemWord(ItemGroup::Align, 0) && item <= itemWord(ItemGroup::Ref32, 0xFF);
}
constexpr bool isDirective(uint32_t item, ItemGroup group) { return isDirective(item) && item >> 8 == static_cast<uint32_t>(group); }
// The group of a directive.
constexpr ItemGroup itemGroup(uint32_t item) { return static_cast<ItemGroup>(item >> 8); }

// Pads with NOPs (0x90) until the output position is a multiple of `boundary`, a power of two.
constexpr uint32_t align(uint32_t boundary) { return itemWord(ItemGroup::Align, boundary); }

inline constexpr uint32_t kChild0 = itemWord(ItemGroup::Child, 1);  // the code of child 0; nothing when it is missing
inline constexpr uint32_t kChild1 = itemWord(ItemGroup::Child, 2);
inline constexpr uint32_t kChild2 = itemWord(ItemGroup::Child, 3);
// The child whose code a kChild0..kChild2 item emits.
constexpr int childIndex(uint32_t item) { return static_cast<int>(itemArgument(item)) - 1; }
constexpr bool isChildItem(uint32_t item) { return item >= kChild0 && item <= kChild2; }

// Operand values: a constant as 4 bytes, a variable as its slot's displacement byte, a call as
// the 32-bit displacement to its evaluator.
inline constexpr uint32_t kOperandSelf = itemWord(ItemGroup::Operand, 0);
inline constexpr uint32_t kOperandChild0 = itemWord(ItemGroup::Operand, 1);
inline constexpr uint32_t kOperandChild1 = itemWord(ItemGroup::Operand, 2);
inline constexpr uint32_t kFrameField = itemWord(ItemGroup::Operand, 3);    // + a word: emits that frame offset as one byte
inline constexpr uint32_t kTableAddress = itemWord(ItemGroup::Operand, 4);  // + a RuntimeTable id: emits its address
inline constexpr uint32_t kSharedSlot = itemWord(ItemGroup::Operand, 6);    // the node's common-subexpression slot byte
inline constexpr uint32_t kOperand8Child0 = itemWord(ItemGroup::Operand, 7);  // as kOperandChild0, a constant as one byte
inline constexpr uint32_t kOperand8Child1 = itemWord(ItemGroup::Operand, 8);

constexpr bool hasOperandWord(uint32_t item) { return item == kFrameField || item == kTableAddress; }

// Local labels live for one invocation of a template (numbers 0 to 24); a reference may precede
// its label. A reference emits a placeholder that the write pass patches with the distance from
// the end of the placeholder to the label.
inline constexpr uint32_t kLocalLabelCount = 25;
constexpr uint32_t label(uint32_t n) { return itemWord(ItemGroup::Label, n); }
constexpr uint32_t ref8(uint32_t n) { return itemWord(ItemGroup::Ref8, n); }    // one placeholder byte
constexpr uint32_t ref32(uint32_t n) { return itemWord(ItemGroup::Ref32, n); }  // four placeholder bytes
constexpr bool isLocalReference(uint32_t item) {
  return isDirective(item, ItemGroup::Ref8) || isDirective(item, ItemGroup::Ref32);
}

// Global labels span the whole row function; a row function holds at most this many definitions
// and as many references. A reference gets the label's absolute address when its number has
// kAbsoluteReference set, otherwise a 32-bit relative displacement.
inline constexpr int kGlobalLabelCapacity = 25;
inline constexpr uint32_t kAbsoluteReference = 0x80;
constexpr uint32_t globalLabel(uint32_t n) { return itemWord(ItemGroup::GlobalLabel, n); }
constexpr uint32_t globalRef(uint32_t n) { return itemWord(ItemGroup::GlobalRef, n); }
// The label a global definition or reference names, without the absolute flag.
constexpr uint32_t globalLabelNumber(uint32_t argument) { return itemArgument(argument) & ~kAbsoluteReference; }

// Register directives; the emitter skips all of them for a node without a save location.
inline constexpr uint32_t kSave = itemWord(ItemGroup::Register, 0);      // save location := EAX
inline constexpr uint32_t kRestore = itemWord(ItemGroup::Register, 1);   // current record's save register := save location
inline constexpr uint32_t kTempTake = itemWord(ItemGroup::Register, 2);  // the next free frame slot's displacement byte
inline constexpr uint32_t kTempGive = itemWord(ItemGroup::Register, 3);  // gives back the latest one, emits its byte

// Byte items: any other value emits its low byte. kFirst marks an instruction's first byte and
// kImm the bytes of an immediate written out in the template; neither changes the output.
// kOmitted stands for a byte that is deliberately left out.
inline constexpr uint32_t kFirst = 0x8000;
inline constexpr uint32_t kImm = 0x4000;
inline constexpr uint32_t kOmitted = 0x2000;

constexpr bool isByteItem(uint32_t item) { return !isDirective(item) && item < kNothing; }

// Walks the items of a template from its first record on, through its continuation records, one
// item at a time with its operand word; kNothing is skipped. `next` gives the record after a
// record, or null where there is none (nextRecord of the code generator for the real tables).
class TemplateItems {
 public:
  using NextRecord = const CodeTemplate* (*)(const CodeTemplate*);

  constexpr TemplateItems(const CodeTemplate* first, NextRecord next) : record_(first), next_(next) {}

  // Moves to the next item; false at kEnd, at the end of a record's items, or when the template
  // is malformed: a continuation with no record after it or an operand word past its record.
  constexpr bool advance() {
    while (record_ != nullptr) {
      if (++index_ >= kTemplateItemCount) return stop(false);
      const uint32_t word = record_->items[index_];
      if (word == kEnd) return stop(true);
      if (word == kNothing) continue;
      if (word == kContinue) {
        record_ = next_(record_);
        index_ = -1;
        if (record_ == nullptr) return stop(false);
        continue;
      }
      item_ = word;
      operand_ = 0;
      if (hasOperandWord(word)) {
        if (++index_ >= kTemplateItemCount) return stop(false);
        operand_ = record_->items[index_];
      }
      return true;
    }
    return false;
  }
  constexpr uint32_t item() const { return item_; }
  // The word after kFrameField or kTableAddress.
  constexpr uint32_t operand() const { return operand_; }
  // The record the current item is in (RESTORE reads its save register).
  constexpr const CodeTemplate& record() const { return *record_; }
  // After advance() returned false: whether the walk ended at kEnd.
  constexpr bool ended() const { return ended_; }

 private:
  constexpr bool stop(bool ended) {
    ended_ = ended;
    record_ = nullptr;
    return false;
  }

  const CodeTemplate* record_;
  NextRecord next_;
  int index_ = -1;
  uint32_t item_ = kEnd;
  uint32_t operand_ = 0;
  bool ended_ = false;
};

// The run-time tables whose addresses generated code embeds. Addresses are not constant
// expressions, so a template names the table and the emitter puts in its address
// (runtimeTableAddress) when it emits the item.
enum class RuntimeTable : uint32_t {
  SinTable,
  CosTable,
  AsinTable,
  AcosTable,
  AtanTable,
  DsinTable,
  DecayTable,
  Decay2Table,
  Decay3Table,
  ExpTable,            // 256 32-bit values
  SpectrumArray,       // 256 bytes
  WaveformArray,       // 256 (left, right) byte pairs
  WaveformArrayRight,  // the waveform array + 1: the right channel at the same index
};
inline constexpr int kRuntimeTableCount = 13;

// The operand word of a kTableAddress item.
constexpr uint32_t tableId(RuntimeTable table) { return static_cast<uint32_t>(table); }

}  // namespace zarno::codegen
