#pragma once
// The code template record and its item words. A template is a small program for the emitter:
// literal bytes, the code of a child, operand values, local and global labels and the moves that
// keep a first operand while the second one is computed. The names below let a template row be
// read as the machine code it emits.

#include <array>
#include <bit>
#include <cstdint>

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
inline constexpr uint32_t kStack = 0x4000;       // a save location reached by PUSH and POP
inline constexpr uint32_t kNoRegister = 0x8000;  // no save location / clobbers nothing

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

// Item words. Every item is below 0x10000; the word that follows kFrameField or kTableAddress is
// that item's operand, not an item.

inline constexpr uint32_t kEnd = 0xFFFF;
inline constexpr uint32_t kContinue = 0xFFFE;  // go on with the next record's items
inline constexpr uint32_t kNothing = 0xFFFD;

// Pads with NOPs (0x90) until the output position is a multiple of `boundary`, a power of two.
constexpr uint32_t align(uint32_t boundary) { return 0x0100 | boundary; }

inline constexpr uint32_t kChild0 = 0x0201;  // the code of child 0; nothing when it is missing
inline constexpr uint32_t kChild1 = 0x0202;
inline constexpr uint32_t kChild2 = 0x0203;

// Operand values: a constant as 4 bytes, a variable as its slot's displacement byte, a call as
// the 32-bit displacement to its evaluator.
inline constexpr uint32_t kOperandSelf = 0x0300;
inline constexpr uint32_t kOperandChild0 = 0x0301;
inline constexpr uint32_t kOperandChild1 = 0x0302;
inline constexpr uint32_t kFrameField = 0x0303;    // + a word: emits that frame offset as one byte
inline constexpr uint32_t kTableAddress = 0x0304;  // + a RuntimeTable id: emits its address
inline constexpr uint32_t kSharedSlot = 0x0306;    // the node's common-subexpression slot byte
inline constexpr uint32_t kOperand8Child0 = 0x0307;  // as kOperandChild0, a constant as one byte
inline constexpr uint32_t kOperand8Child1 = 0x0308;

constexpr bool hasOperandWord(uint32_t item) { return item == kFrameField || item == kTableAddress; }

// Local labels live for one invocation of a template (numbers 0 to 24); a reference may precede
// its label. A reference emits a placeholder that the write pass patches with the distance from
// the end of the placeholder to the label.
inline constexpr uint32_t kLocalLabelCount = 25;
constexpr uint32_t label(uint32_t n) { return 0x0400 | n; }
constexpr uint32_t ref8(uint32_t n) { return 0x0500 | n; }   // one placeholder byte
constexpr uint32_t ref32(uint32_t n) { return 0x0900 | n; }  // four placeholder bytes

// Global labels span the whole row function. A reference gets the label's absolute address when
// its number has kAbsoluteReference set, otherwise a 32-bit relative displacement.
inline constexpr uint32_t kAbsoluteReference = 0x80;
constexpr uint32_t globalLabel(uint32_t n) { return 0x0600 | n; }
constexpr uint32_t globalRef(uint32_t n) { return 0x0700 | n; }

// Register directives; the emitter skips all 0x08xx items of a node without a save location.
inline constexpr uint32_t kSave = 0x0800;      // save location := EAX
inline constexpr uint32_t kRestore = 0x0801;   // current record's save register := save location
inline constexpr uint32_t kTempTake = 0x0802;  // the next free frame slot's displacement byte
inline constexpr uint32_t kTempGive = 0x0803;  // gives back the latest one, emits its byte

// Byte items: any other value emits its low byte. kFirst marks an instruction's first byte and
// kImm the bytes of an immediate written out in the template; neither changes the output.
// kOmitted stands for a byte that is deliberately left out.
inline constexpr uint32_t kFirst = 0x8000;
inline constexpr uint32_t kImm = 0x4000;
inline constexpr uint32_t kOmitted = 0x2000;

constexpr bool isByteItem(uint32_t item) {
  return !((item >= 0x0100 && item <= 0x09FF) || item >= kNothing);
}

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
