#include "codegen/template_table.h"

#include <cstddef>
#include <iterator>

#include "codegen/eval_frame.h"

namespace zarno::codegen {
namespace {

using language::NodeKind;

constexpr OperandClass kConstant = OperandClass::Constant;
constexpr OperandClass kMemory = OperandClass::MemoryVariable;
constexpr OperandClass kRegister = OperandClass::RegisterVariable;
constexpr OperandClass kGeneral = OperandClass::General;
constexpr OperandClass kAbsent = OperandClass::Absent;

constexpr uint32_t key(NodeKind kind, OperandClass child0, OperandClass child1) {
  return templateKey(kind, child0, child1);
}

// A template as written: one item sequence, however long. buildTemplateTable lays it out over
// records of 32 items.
inline constexpr int kMaxRowItems = 128;

struct TemplateRow {
  uint32_t key;
  uint32_t saveRegister;
  uint32_t clobberMask;
  std::array<uint32_t, kMaxRowItems> items;  // ended by kEnd
};

// In the comments, slot(C1) is the displacement byte of child 1's variable, imm32(C1) its
// constant, rel32(self) the displacement to the node's evaluator and temp a frame temporary.
// The table is searched in order; the first row with the node's key wins.
constexpr TemplateRow kRows[] = {
    // Leaves.
    {key(NodeKind::Number, kAbsent, kAbsent), kNoRegister, kEax, {
        0xB8 | kFirst, kOperandSelf,                 // MOV EAX, imm32(self)
        kEnd}},
    {key(NodeKind::FoldedConstant, kAbsent, kGeneral), kNoRegister, kEax, {
        0xB8 | kFirst, kOperandSelf,                 // MOV EAX, imm32(self)
        kEnd}},
    {key(NodeKind::Variable, kAbsent, kAbsent), kNoRegister, kEax, {
        0x8B | kFirst, 0x47, kOperandSelf,           // MOV EAX, [EDI+slot(self)]
        kEnd}},
    {key(NodeKind::RegisterX, kAbsent, kAbsent), kNoRegister, kEax, {
        0x8B | kFirst, 0xC6,                         // MOV EAX, ESI
        kEnd}},
    {key(NodeKind::SharedValue, kGeneral, kAbsent), kNoRegister, kEax, {
        0x8B | kFirst, 0x47, kSharedSlot,            // MOV EAX, [EDI+shared slot]
        kEnd}},

    // a + b
    {key(NodeKind::Add, kGeneral, kConstant), kNoRegister, kEax, {
        kChild0,
        0x05 | kFirst, kOperandChild1,               // ADD EAX, imm32(C1)
        kEnd}},
    {key(NodeKind::Add, kConstant, kGeneral), kNoRegister, kEax, {
        kChild1,
        0x05 | kFirst, kOperandChild0,               // ADD EAX, imm32(C0)
        kEnd}},
    {key(NodeKind::Add, kGeneral, kMemory), kNoRegister, kEax, {
        kChild0,
        0x03 | kFirst, 0x47, kOperandChild1,         // ADD EAX, [EDI+slot(C1)]
        kEnd}},
    {key(NodeKind::Add, kMemory, kGeneral), kNoRegister, kEax, {
        kChild1,
        0x03 | kFirst, 0x47, kOperandChild0,         // ADD EAX, [EDI+slot(C0)]
        kEnd}},
    {key(NodeKind::Add, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x03 | kFirst, 0xC3,                         // ADD EAX, EBX
        kEnd}},
    {key(NodeKind::Add, kGeneral, kRegister), kNoRegister, kEax, {
        kChild0,
        0x03 | kFirst, 0xC6,                         // ADD EAX, ESI
        kEnd}},
    {key(NodeKind::Add, kRegister, kGeneral), kNoRegister, kEax, {
        kChild1,
        0x03 | kFirst, 0xC6,                         // ADD EAX, ESI
        kEnd}},

    // a - b
    {key(NodeKind::Subtract, kGeneral, kConstant), kNoRegister, kEax, {
        kChild0,
        0x2D | kFirst, kOperandChild1,               // SUB EAX, imm32(C1)
        kEnd}},
    {key(NodeKind::Subtract, kGeneral, kMemory), kNoRegister, kEax, {
        kChild0,
        0x2B | kFirst, 0x47, kOperandChild1,         // SUB EAX, [EDI+slot(C1)]
        kEnd}},
    {key(NodeKind::Subtract, kConstant, kGeneral), kNoRegister, kEax, {
        kChild1,
        0xF7 | kFirst, 0xD8,                         // NEG EAX
        0x05 | kFirst, kOperandChild0,               // ADD EAX, imm32(C0)
        kEnd}},
    {key(NodeKind::Subtract, kMemory, kGeneral), kNoRegister, kEax, {
        kChild1,
        0xF7 | kFirst, 0xD8,                         // NEG EAX
        0x03 | kFirst, 0x47, kOperandChild0,         // ADD EAX, [EDI+slot(C0)]
        kEnd}},
    {key(NodeKind::Subtract, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild1, kSave, kChild0, kRestore,
        0x2B | kFirst, 0xC3,                         // SUB EAX, EBX
        kEnd}},
    {key(NodeKind::Subtract, kGeneral, kRegister), kNoRegister, kEax, {
        kChild0,
        0x2B | kFirst, 0xC6,                         // SUB EAX, ESI
        kEnd}},
    {key(NodeKind::Subtract, kRegister, kGeneral), kNoRegister, kEax, {
        kChild1,
        0xF7 | kFirst, 0xD8,                         // NEG EAX
        0x03 | kFirst, 0xC6,                         // ADD EAX, ESI
        kEnd}},

    // a * b: the low 32 bits are the same for MUL and IMUL.
    {key(NodeKind::Multiply, kGeneral, kMemory), kNoRegister, kEax | kEdx, {
        kChild0,
        0xF7 | kFirst, 0x67, kOperandChild1,         // MUL DWORD [EDI+slot(C1)]
        kEnd}},
    {key(NodeKind::Multiply, kMemory, kGeneral), kNoRegister, kEax | kEdx, {
        kChild1,
        0xF7 | kFirst, 0x67, kOperandChild0,         // MUL DWORD [EDI+slot(C0)]
        kEnd}},
    {key(NodeKind::Multiply, kGeneral, kConstant), kNoRegister, kEax | kEdx | kEbx, {
        kChild0,
        0xBB | kFirst, kOperandChild1,               // MOV EBX, imm32(C1)
        0xF7 | kFirst, 0xEB,                         // IMUL EBX
        kEnd}},
    {key(NodeKind::Multiply, kConstant, kGeneral), kNoRegister, kEax | kEdx | kEbx, {
        kChild1,
        0xBB | kFirst, kOperandChild0,               // MOV EBX, imm32(C0)
        0xF7 | kFirst, 0xEB,                         // IMUL EBX
        kEnd}},
    {key(NodeKind::Multiply, kGeneral, kGeneral), kEbx, kEax | kEdx | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0xF7 | kFirst, 0xEB,                         // IMUL EBX
        kEnd}},
    {key(NodeKind::Multiply, kGeneral, kRegister), kNoRegister, kEax | kEdx, {
        kChild0,
        0xF7 | kFirst, 0xE6,                         // MUL ESI
        kEnd}},
    {key(NodeKind::Multiply, kRegister, kGeneral), kNoRegister, kEax | kEdx, {
        kChild1,
        0xF7 | kFirst, 0xE6,                         // MUL ESI
        kEnd}},

    // a * 1, 2, 3, 4, 5, 8, 9
    {key(NodeKind::MultiplyBy1, kGeneral, kAbsent), kNoRegister, kNoRegister, {
        kChild0,
        kEnd}},
    {key(NodeKind::MultiplyBy2, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x03 | kFirst, 0xC0,                         // ADD EAX, EAX
        kEnd}},
    {key(NodeKind::MultiplyBy3, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8D | kFirst, 0x04, 0x40,                   // LEA EAX, [EAX+EAX*2]
        kEnd}},
    {key(NodeKind::MultiplyBy4, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8D | kFirst, 0x04, 0x85, 0x00, 0x00, 0x00, 0x00,  // LEA EAX, [EAX*4+0]
        kEnd}},
    {key(NodeKind::MultiplyBy5, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8D | kFirst, 0x04, 0x80,                   // LEA EAX, [EAX+EAX*4]
        kEnd}},
    {key(NodeKind::MultiplyBy8, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8D | kFirst, 0x04, 0xC5, 0x00, 0x00, 0x00, 0x00,  // LEA EAX, [EAX*8+0]
        kEnd}},
    {key(NodeKind::MultiplyBy9, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8D | kFirst, 0x04, 0xC0,                   // LEA EAX, [EAX+EAX*8]
        kEnd}},

    // a / b: a divisor of 0 leaves the dividend.
    {key(NodeKind::Divide, kGeneral, kMemory), kNoRegister, kEax | kEcx | kEdx, {
        kChild0,
        0x8B | kFirst, 0x4F, kOperandChild1,         // MOV ECX, [EDI+slot(C1)]
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        label(0),
        kEnd}},
    // Constant 0 never gets here: it is strength-reduced.
    {key(NodeKind::Divide, kGeneral, kConstant), kNoRegister, kEax | kEcx | kEdx, {
        kChild0,
        0xB9 | kFirst, kOperandChild1,               // MOV ECX, imm32(C1)
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        kEnd}},
    {key(NodeKind::Divide, kGeneral, kGeneral), kEax, kEax | kEcx | kEdx, {
        kChild0,
        0x50 | kFirst,                               // PUSH EAX
        kChild1,
        0x8B | kFirst, 0xC8,                         // MOV ECX, EAX
        0x58 | kFirst,                               // POP EAX
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        label(0),
        kEnd}},

    // a / 0, 1, 2, 4, 8, 16: shifts round towards minus infinity.
    {key(NodeKind::DivideBy0, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        kEnd}},
    {key(NodeKind::DivideBy1, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        kEnd}},
    {key(NodeKind::DivideBy2, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xF8, 0x01 | kImm,            // SAR EAX, 1
        kEnd}},
    {key(NodeKind::DivideBy4, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xF8, 0x02 | kImm,            // SAR EAX, 2
        kEnd}},
    {key(NodeKind::DivideBy8, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xF8, 0x03 | kImm,            // SAR EAX, 3
        kEnd}},
    {key(NodeKind::DivideBy16, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xF8, 0x04 | kImm,            // SAR EAX, 4
        kEnd}},

    // a % b: the remainder has the dividend's sign; a divisor of 0 leaves the dividend.
    {key(NodeKind::Modulo, kGeneral, kMemory), kNoRegister, kEax | kEcx | kEdx, {
        kChild0,
        0x8B | kFirst, 0x4F, kOperandChild1,         // MOV ECX, [EDI+slot(C1)]
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        0x8B | kFirst, 0xC2,                         // MOV EAX, EDX
        label(0),
        kEnd}},
    {key(NodeKind::Modulo, kGeneral, kConstant), kNoRegister, kEax | kEcx | kEdx, {
        kChild0,
        0xB9 | kFirst, kOperandChild1,               // MOV ECX, imm32(C1)
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        0x8B | kFirst, 0xC2,                         // MOV EAX, EDX
        label(0),
        kEnd}},
    {key(NodeKind::Modulo, kGeneral, kGeneral), kEax, kEax | kEcx | kEdx, {
        kChild0,
        0x50 | kFirst,                               // PUSH EAX
        kChild1,
        0x8B | kFirst, 0xC8,                         // MOV ECX, EAX
        0x58 | kFirst,                               // POP EAX
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0xF7 | kFirst, 0xF9,                         // IDIV ECX
        0x8B | kFirst, 0xC2,                         // MOV EAX, EDX
        label(0),
        kEnd}},

    // Comparisons give 1 or 0.
    {key(NodeKind::Less, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x9C, 0xC0,                   // SETL AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::Greater, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x9F, 0xC0,                   // SETG AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::Equal, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x94, 0xC0,                   // SETE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::LessEqual, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x9E, 0xC0,                   // SETLE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::GreaterEqual, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x9D, 0xC0,                   // SETGE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::NotEqual, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x3B | kFirst, 0xD8,                         // CMP EBX, EAX
        0x0F | kFirst, 0x95, 0xC0,                   // SETNE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},

    // && and || skip child 1 when child 0 decides.
    {key(NodeKind::LogicalAnd, kGeneral, kGeneral), kNoRegister, kEax, {
        kChild0,
        0x0B | kFirst, 0xC0,                         // OR EAX, EAX
        0x0F | kFirst, 0x84, ref32(0),               // JE L0
        kChild1,
        0x0B | kFirst, 0xC0,                         // OR EAX, EAX
        label(0),
        0x0F | kFirst, 0x95, 0xC0,                   // SETNE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::LogicalOr, kGeneral, kGeneral), kNoRegister, kEax, {
        kChild0,
        0x0B | kFirst, 0xC0,                         // OR EAX, EAX
        0x0F | kFirst, 0x85, ref32(0),               // JNE L0
        kChild1,
        0x0B | kFirst, 0xC0,                         // OR EAX, EAX
        label(0),
        0x0F | kFirst, 0x95, 0xC0,                   // SETNE AL
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},

    // Bitwise operators.
    {key(NodeKind::BitAnd, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild1, kSave, kChild0, kRestore,
        0x21 | kFirst, 0xD8,                         // AND EAX, EBX
        kEnd}},
    {key(NodeKind::BitOr, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x0B | kFirst, 0xC3,                         // OR EAX, EBX
        kEnd}},
    {key(NodeKind::BitXor, kGeneral, kGeneral), kEbx, kEax | kEbx, {
        kChild1, kSave, kChild0, kRestore,
        0x33 | kFirst, 0xC3,                         // XOR EAX, EBX
        kEnd}},
    {key(NodeKind::LogicalNot, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xF7 | kFirst, 0xD8,                         // NEG EAX       (CF = value not 0)
        0x1B | kFirst, 0xC0,                         // SBB EAX, EAX
        0x40 | kFirst,                               // INC EAX
        kEnd}},
    {key(NodeKind::BitNot, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xF7 | kFirst, 0xD0,                         // NOT EAX
        kEnd}},

    // Shifts; >> is logical. The processor takes the count modulo 32.
    {key(NodeKind::ShiftLeft, kGeneral, kGeneral), kEcx, kEax | kEcx, {
        kChild1, kSave, kChild0, kRestore,
        0xD3 | kFirst, 0xE0,                         // SHL EAX, CL
        kEnd}},
    {key(NodeKind::ShiftLeft, kGeneral, kConstant), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xE0, kOperand8Child1,        // SHL EAX, imm8(C1)
        kEnd}},
    {key(NodeKind::ShiftRight, kGeneral, kGeneral), kEcx, kEax | kEcx, {
        kChild1, kSave, kChild0, kRestore,
        0xD3 | kFirst, 0xE8,                         // SHR EAX, CL
        kEnd}},
    {key(NodeKind::ShiftRight, kGeneral, kConstant), kNoRegister, kEax, {
        kChild0,
        0xC1 | kFirst, 0xE8, kOperand8Child1,        // SHR EAX, imm8(C1)
        kEnd}},

    // condition ? a : b, the condition being child 2.
    {key(NodeKind::Conditional, kGeneral, kGeneral), kNoRegister, kEax, {
        kChild2,
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x0F | kFirst, 0x84, ref32(0),               // JE L0
        kChild0,
        0xE9 | kFirst, ref32(1),                     // JMP L1
        label(0),
        kChild1,
        label(1),
        kEnd}},
    {key(NodeKind::Assign, kGeneral, kGeneral), kNoRegister, kNoRegister, {
        kChild1,
        kEnd}},

    // Calls of evaluators: arguments in ECX, EDX, then on the stack; the callee pops its stack
    // arguments and keeps EBX, ESI, EDI and EBP.
    {key(NodeKind::Call, kGeneral, kAbsent), kNoRegister, kEax | kEcx | kEdx | kEbx, {
        kChild0,
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        kEnd}},
    {key(NodeKind::CallRotate, kGeneral, kAbsent), kNoRegister, kEax | kEcx | kEdx | kEbx, {
        0x57 | kFirst,                               // PUSH EDI      (the frame, last argument)
        kChild0,
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        kEnd}},
    // theta and rad read the frame's precomputed grid when both arguments index it, and call the
    // evaluator otherwise.
    {key(NodeKind::CallTheta, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8B | kFirst, 0x47, kFrameThetaTable,       // MOV EAX, [EDI+0x3C]   (theta grid)
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x74 | kFirst, ref8(0),                      // JE L0
        0xF7 | kFirst, 0xC1, 0x00 | kImm, 0xFF | kImm, 0xFF | kImm, 0xFF | kImm,  // TEST ECX, 0xFFFFFF00
        0x75 | kFirst, ref8(1),                      // JNE L1
        0x03 | kFirst, 0xC1,                         // ADD EAX, ECX
        0xF7 | kFirst, 0xC2, 0x00 | kImm, 0xFF | kImm, 0xFF | kImm, 0xFF | kImm,  // TEST EDX, 0xFFFFFF00
        0x75 | kFirst, ref8(2),                      // JNE L2
        0xC1 | kFirst, 0xE2, 0x08 | kImm,            // SHL EDX, 8
        0x03 | kFirst, 0xD0,                         // ADD EDX, EAX
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0x8A | kFirst, 0x02,                         // MOV AL, [EDX]
        0xEB | kFirst, ref8(3),                      // JMP L3
        label(0), label(1), label(2),
        0x57 | kFirst,                               // PUSH EDI
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        label(3),
        kEnd}},
    {key(NodeKind::CallRad, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x8B | kFirst, 0x47, kFrameRadTable,         // MOV EAX, [EDI+0x38]   (rad grid)
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x74 | kFirst, ref8(0),                      // JE L0
        0xF7 | kFirst, 0xC1, 0x00 | kImm, 0xFF | kImm, 0xFF | kImm, 0xFF | kImm,  // TEST ECX, 0xFFFFFF00
        0x75 | kFirst, ref8(1),                      // JNE L1
        0x03 | kFirst, 0xC1,                         // ADD EAX, ECX
        0xF7 | kFirst, 0xC2, 0x00 | kImm, 0xFF | kImm, 0xFF | kImm, 0xFF | kImm,  // TEST EDX, 0xFFFFFF00
        0x75 | kFirst, ref8(2),                      // JNE L2
        0xC1 | kFirst, 0xE2, 0x08 | kImm,            // SHL EDX, 8
        0x03 | kFirst, 0xD0,                         // ADD EDX, EAX
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0x8A | kFirst, 0x02,                         // MOV AL, [EDX]
        0xEB | kFirst, ref8(3),                      // JMP L3
        label(0), label(1), label(2),
        0x57 | kFirst,                               // PUSH EDI
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        label(3),
        kEnd}},
    {key(NodeKind::CallPal2, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x57 | kFirst,                               // PUSH EDI
        0x56 | kFirst,                               // PUSH ESI
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        kEnd}},
    {key(NodeKind::CallPal1, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x33 | kFirst, 0xD2,                         // XOR EDX, EDX
        0x57 | kFirst,                               // PUSH EDI
        0x56 | kFirst,                               // PUSH ESI
        0xE8 | kFirst, kOperandSelf,                 // CALL rel32(self)
        kEnd}},

    // Argument chains: child 0 is this argument, child 1 the rest.
    {key(NodeKind::Argument, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x50 | kFirst,                               // PUSH EAX
        kChild1,
        kEnd}},
    {key(NodeKind::Argument, kGeneral, kGeneral), kNoRegister, kEax, {
        kChild0,
        0x50 | kFirst,                               // PUSH EAX
        kChild1,
        kEnd}},
    {key(NodeKind::PlainArgument, kGeneral, kAbsent), kNoRegister, kNoRegister, {
        kChild0, kChild1,
        kEnd}},
    {key(NodeKind::FirstArgument, kGeneral, kAbsent), kNoRegister, kEax | kEcx, {
        kChild0,
        0x8B | kFirst, 0xC8,                         // MOV ECX, EAX
        kEnd}},
    {key(NodeKind::FirstArgument, kMemory, kAbsent), kNoRegister, kEcx, {
        0x8B | kFirst, 0x4F, kOperandChild0,         // MOV ECX, [EDI+slot(C0)]
        kEnd}},
    {key(NodeKind::FirstArgument, kConstant, kAbsent), kNoRegister, kEcx, {
        0xB9 | kFirst, kOperandChild0,               // MOV ECX, imm32(C0)
        kEnd}},
    // The move overwrites ECX (the register pass must know, to keep nothing there).
    {key(NodeKind::FirstArgument, kRegister, kAbsent), kNoRegister, kEcx, {
        0x8B | kFirst, 0xCE,                         // MOV ECX, ESI
        kEnd}},
    // The rest of the chain may call or divide, so the first argument waits in a frame temporary.
    {key(NodeKind::FirstArgument, kGeneral, kGeneral), kEcx, kEax | kEcx, {
        kChild0,
        0x89 | kFirst, 0x47, kTempTake,              // MOV [EDI+temp], EAX
        kChild1,
        0x8B | kFirst, 0x4F, kTempGive,              // MOV ECX, [EDI+temp]
        kEnd}},
    {key(NodeKind::SecondArgument, kGeneral, kAbsent), kNoRegister, kEax | kEdx, {
        kChild0,
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        kEnd}},
    {key(NodeKind::SecondArgument, kMemory, kAbsent), kNoRegister, kEdx, {
        0x8B | kFirst, 0x57, kOperandChild0,         // MOV EDX, [EDI+slot(C0)]
        kEnd}},
    {key(NodeKind::SecondArgument, kConstant, kAbsent), kNoRegister, kEdx, {
        0xBA | kFirst, kOperandChild0,               // MOV EDX, imm32(C0)
        kEnd}},
    {key(NodeKind::SecondArgument, kRegister, kAbsent), kNoRegister, kEdx, {
        0x8B | kFirst, 0xD6,                         // MOV EDX, ESI
        kEnd}},
    {key(NodeKind::SecondArgument, kGeneral, kGeneral), kEdx, kEax | kEdx, {
        kChild0,
        0x89 | kFirst, 0x47, kTempTake,              // MOV [EDI+temp], EAX
        kChild1,
        0x8B | kFirst, 0x57, kTempGive,              // MOV EDX, [EDI+temp]
        kEnd}},

    // Statements.
    {key(NodeKind::Declare, kGeneral, kGeneral), kNoRegister, kNoRegister, {
        kChild1,
        0x89 | kFirst, 0x47, kOperandChild0,         // MOV [EDI+slot(C0)], EAX
        kEnd}},
    {key(NodeKind::Sequence, kGeneral, kGeneral), kNoRegister, kEax, {
        kChild0, kChild1,
        kEnd}},
    {key(NodeKind::Sequence, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        kEnd}},
    {key(NodeKind::Negate, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xF7 | kFirst, 0xD8,                         // NEG EAX
        kEnd}},

    // [a, b]: the source picture's byte at pixels + stride * (height - 1 - b) + a, 0 outside it.
    // RESTORE comes before the height is loaded into EDX: the register pass may have put the
    // saved a in EDX, since it only looks at what child 1 overwrites.
    {key(NodeKind::SourcePixel, kGeneral, kGeneral), kEbx, kEax | kEcx | kEdx | kEbx, {
        kChild0, kSave, kChild1, kRestore,
        0x8B | kFirst, 0x57, kFrameSourceHeight,     // MOV EDX, [EDI+0x30]   (source height)
        0x8B | kFirst, 0xCB,                         // MOV ECX, EBX
        0x2B | kFirst, 0xD0,                         // SUB EDX, EAX
        0xB8 | kFirst, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // MOV EAX, 0
        0x76 | kFirst, ref8(0),                      // JBE L0
        0x4A | kFirst,                               // DEC EDX
        0x03 | kFirst, 0x4F, kFrameSourceBits,       // ADD ECX, [EDI+0x28]   (source pixels)
        0x3B | kFirst, 0x5F, kFrameSourceWidth,      // CMP EBX, [EDI+0x2C]   (source width)
        0x73 | kFirst, ref8(1),                      // JAE L1
        0x8B | kFirst, 0x47, kFrameSourceStride,     // MOV EAX, [EDI+0x34]   (source stride)
        0xF7 | kFirst, 0xE2,                         // MUL EDX
        0x03 | kFirst, 0xC8,                         // ADD ECX, EAX
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0x8A | kFirst, 0x01,                         // MOV AL, [ECX]
        label(0), label(1),
        kEnd}},
    // {a, b}: the previous frame's byte at column ceil(a/step), row ceil(b/step) counted from the
    // top, 0 outside the picture and when there is no previous frame (palette passes), so nothing
    // outside the image is ever read. Coordinates in the last step - 1 of the space, where the
    // ceiling would be one past the last column or row, read the last one. Rows are found the
    // same way for both storage orders: a bottom-up image's memory row is
    // floor((height - step - b) / step).
    // [EDI] (ModRM 07, 17, 37 without a displacement) is the step, the frame's first field.
    {key(NodeKind::PreviousPixel, kGeneral, kGeneral), kEbx, kEax | kEcx | kEdx | kEbx, {
        kChild0, kSave, kChild1, kRestore,           // EBX = a, EAX = b
        0x8B | kFirst, 0x4F, kFramePreviousPixels,   // MOV ECX, [EDI+0x10]   (previous pixels)
        0x85 | kFirst, 0xC9,                         // TEST ECX, ECX
        0x74 | kFirst, ref8(0),                      // JE L0
        0x3B | kFirst, 0x47, kFrameHeight,           // CMP EAX, [EDI+8]      (height)
        0x73 | kFirst, ref8(6),                      // JAE L6
        0x3B | kFirst, 0x5F, kFrameWidth,            // CMP EBX, [EDI+4]      (width)
        0x73 | kFirst, ref8(7),                      // JAE L7
        0x8B | kFirst, 0x57, kFrameHeight,           // MOV EDX, [EDI+8]
        0x2B | kFirst, 0x17,                         // SUB EDX, [EDI]        (height - step)
        0x3B | kFirst, 0xC2,                         // CMP EAX, EDX
        0x76 | kFirst, ref8(1),                      // JBE L1
        0x8B | kFirst, 0xC2,                         // MOV EAX, EDX
        label(1),
        0x83 | kFirst, 0x7F, kFrameBottomUp, 0x00 | kImm,  // CMP DWORD [EDI+0x40], 0   (bottom-up?)
        0x74 | kFirst, ref8(2),                      // JE L2
        0x2B | kFirst, 0xD0,                         // SUB EDX, EAX
        0x8B | kFirst, 0xC2,                         // MOV EAX, EDX
        0xEB | kFirst, ref8(3),                      // JMP L3
        label(2),
        0x03 | kFirst, 0x07,                         // ADD EAX, [EDI]
        0x48 | kFirst,                               // DEC EAX
        label(3),
        0x33 | kFirst, 0xD2,                         // XOR EDX, EDX
        0xF7 | kFirst, 0x37,                         // DIV DWORD [EDI]
        0xF7 | kFirst, 0x67, kFrameStride,           // MUL DWORD [EDI+0x14]  (previous stride)
        0x03 | kFirst, 0xC8,                         // ADD ECX, EAX
        0x8B | kFirst, 0x57, kFrameWidth,            // MOV EDX, [EDI+4]
        0x2B | kFirst, 0x17,                         // SUB EDX, [EDI]        (width - step)
        0x3B | kFirst, 0xDA,                         // CMP EBX, EDX
        0x76 | kFirst, ref8(4),                      // JBE L4
        0x8B | kFirst, 0xDA,                         // MOV EBX, EDX
        label(4),
        0x8B | kFirst, 0xC3,                         // MOV EAX, EBX
        0x03 | kFirst, 0x07,                         // ADD EAX, [EDI]
        0x48 | kFirst,                               // DEC EAX
        0x33 | kFirst, 0xD2,                         // XOR EDX, EDX
        0xF7 | kFirst, 0x37,                         // DIV DWORD [EDI]
        0x03 | kFirst, 0xC8,                         // ADD ECX, EAX
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0x8A | kFirst, 0x01,                         // MOV AL, [ECX]
        0xEB | kFirst, ref8(5),                      // JMP L5
        label(0), label(6), label(7),
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        label(5),
        kEnd}},

    // Inline built-ins.
    {key(NodeKind::CallAbs, kGeneral, kAbsent), kNoRegister, kEax | kEdx, {
        kChild0,
        0x8B | kFirst, 0xD0,                         // MOV EDX, EAX
        0xC1 | kFirst, 0xFA, 0x1F | kImm,            // SAR EDX, 31
        0x33 | kFirst, 0xC2,                         // XOR EAX, EDX
        0x2B | kFirst, 0xC2,                         // SUB EAX, EDX
        kEnd}},
    {key(NodeKind::CallCos, kGeneral, kAbsent), kNoRegister, kEax | kEdx, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::CosTable),  // MOV AL, [EAX+cos]
        kEnd}},
    {key(NodeKind::CallSin, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::SinTable),  // MOV AL, [EAX+sin]
        kEnd}},
    // Clamps to 0..255.
    {key(NodeKind::CallPeg, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x7D | kFirst, ref8(0),                      // JGE L0
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0xEB | kFirst, ref8(1),                      // JMP L1
        label(0),
        0x3D | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // CMP EAX, 0xFF
        0x7E | kFirst, ref8(2),                      // JLE L2
        0xB8 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // MOV EAX, 0xFF
        label(2), label(1),
        kEnd}},
    {key(NodeKind::CallSaw, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0xD1 | kFirst, 0xE0,                         // SHL EAX, 1
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        kEnd}},
    {key(NodeKind::CallTri, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0xD0 | kFirst, 0xE0,                         // SHL AL, 1     (CF = w >= 128)
        0x73 | kFirst, ref8(0),                      // JAE L0
        0xF6 | kFirst, 0xD0,                         // NOT AL
        label(0),
        kEnd}},
    {key(NodeKind::CallSnd, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x04, 0x45,                   // MOV AL, [EAX*2+waveform]
        kTableAddress, tableId(RuntimeTable::WaveformArray),
        kEnd}},
    {key(NodeKind::CallSndl, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x04, 0x45,                   // MOV AL, [EAX*2+waveform]
        kTableAddress, tableId(RuntimeTable::WaveformArray),
        kEnd}},
    {key(NodeKind::CallSndr, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x04, 0x45,                   // MOV AL, [EAX*2+waveform+1]
        kTableAddress, tableId(RuntimeTable::WaveformArrayRight),
        kEnd}},
    {key(NodeKind::CallFft, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80,                         // MOV AL, [EAX+spectrum]
        kTableAddress, tableId(RuntimeTable::SpectrumArray),
        kEnd}},
    {key(NodeKind::CallAsin, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::AsinTable),  // MOV AL, [EAX+asin]
        kEnd}},
    {key(NodeKind::CallAcos, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::AcosTable),  // MOV AL, [EAX+acos]
        kEnd}},
    {key(NodeKind::CallDsin, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::DsinTable),  // MOV AL, [EAX+dsin]
        kEnd}},
    {key(NodeKind::CallDecay, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80,                         // MOV AL, [EAX+decay]
        kTableAddress, tableId(RuntimeTable::DecayTable),
        kEnd}},
    {key(NodeKind::CallDecay2, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80,                         // MOV AL, [EAX+decay2]
        kTableAddress, tableId(RuntimeTable::Decay2Table),
        kEnd}},
    {key(NodeKind::CallDecay3, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8A | kFirst, 0x80,                         // MOV AL, [EAX+decay3]
        kTableAddress, tableId(RuntimeTable::Decay3Table),
        kEnd}},
    // atan and exp clamp their index instead of wrapping it.
    {key(NodeKind::CallAtan, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x7D | kFirst, ref8(0),                      // JGE L0
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0xEB | kFirst, ref8(1),                      // JMP L1
        label(0),
        0x3D | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // CMP EAX, 0xFF
        0x7E | kFirst, ref8(2),                      // JLE L2
        0xB8 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // MOV EAX, 0xFF
        label(2), label(1),
        0x8A | kFirst, 0x80, kTableAddress, tableId(RuntimeTable::AtanTable),  // MOV AL, [EAX+atan]
        kEnd}},
    {key(NodeKind::CallExp, kGeneral, kAbsent), kNoRegister, kEax, {
        kChild0,
        0x85 | kFirst, 0xC0,                         // TEST EAX, EAX
        0x7D | kFirst, ref8(0),                      // JGE L0
        0x33 | kFirst, 0xC0,                         // XOR EAX, EAX
        0xEB | kFirst, ref8(1),                      // JMP L1
        label(0),
        0x3D | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // CMP EAX, 0xFF
        0x7E | kFirst, ref8(2),                      // JLE L2
        0xB8 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // MOV EAX, 0xFF
        label(2), label(1),
        0x8B | kFirst, 0x04, 0x85,                   // MOV EAX, [EAX*4+exp]
        kTableAddress, tableId(RuntimeTable::ExpTable),
        kEnd}},
    // (256 * sin[w] + w) / (cos[w] + 1); the divisor is at least 1.
    {key(NodeKind::CallTan, kGeneral, kAbsent), kNoRegister, kEax | kEdx | kEbx, {
        kChild0,
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8B | kFirst, 0xD8,                         // MOV EBX, EAX
        0x8A | kFirst, 0x9B, kTableAddress, tableId(RuntimeTable::CosTable),  // MOV BL, [EBX+cos]
        0x33 | kFirst, 0xD2,                         // XOR EDX, EDX
        0x43 | kFirst,                               // INC EBX
        0x8A | kFirst, 0xA0, kTableAddress, tableId(RuntimeTable::SinTable),  // MOV AH, [EAX+sin]
        0xF7 | kFirst, 0xFB,                         // IDIV EBX
        kEnd}},
};

// The row function is built from these around the statement's code, which runs four times per
// loop iteration (between LoopHead and FirstPixel, and between the pixel templates).
constexpr CodeTemplate special(std::array<uint32_t, kTemplateItemCount> items) {
  return CodeTemplate{kNoNodeKey, kNoRegister, kNoRegister, items};
}

constexpr std::array<CodeTemplate, kSpecialTemplateCount> kSpecialTemplates = {
    // 0: Start
    special({kEnd}),
    // 1: Return
    special({
        0xC2 | kFirst, 0x04 | kImm, 0x00 | kImm,     // RET 4
        kEnd}),
    // 2: unused
    special({kEnd}),
    // 3: LoopHead
    special({
        0x53 | kFirst,                               // PUSH EBX
        0x55 | kFirst,                               // PUSH EBP
        0x52 | kFirst,                               // PUSH EDX
        0x56 | kFirst,                               // PUSH ESI
        0x33 | kFirst, 0xF6,                         // XOR ESI, ESI      (x = 0)
        align(16),
        globalLabel(kLoopHeadLabel),
        0x33 | kFirst, 0xED,                         // XOR EBP, EBP      (no pixels yet)
        kEnd}),
    // 4: FirstPixel
    special({
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0x8B | kFirst, 0x5F, kFrameStep,             // MOV EBX, [EDI+0]  (x step)
        0x0B | kFirst, 0xE8,                         // OR EBP, EAX
        0x03 | kFirst, 0xF3,                         // ADD ESI, EBX
        kEnd}),
    // 5: SecondPixel
    special({
        0x8B | kFirst, 0x5F, kFrameStep,             // MOV EBX, [EDI+0]
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0xC1 | kFirst, 0xE0, 0x08 | kImm,            // SHL EAX, 8
        0x03 | kFirst, 0xF3,                         // ADD ESI, EBX
        0x0B | kFirst, 0xE8,                         // OR EBP, EAX
        kEnd}),
    // 6: ThirdPixel
    special({
        0x8B | kFirst, 0x5F, kFrameStep,             // MOV EBX, [EDI+0]
        0x25 | kFirst, 0xFF | kImm, 0x00 | kImm, 0x00 | kImm, 0x00 | kImm,  // AND EAX, 0xFF
        0xC1 | kFirst, 0xE0, 0x10 | kImm,            // SHL EAX, 16
        0x03 | kFirst, 0xF3,                         // ADD ESI, EBX
        0x0B | kFirst, 0xE8,                         // OR EBP, EAX
        kEnd}),
    // 7: FourthPixel
    special({
        0x8B | kFirst, 0x5F, kFrameStep,             // MOV EBX, [EDI+0]
        0xC1 | kFirst, 0xE0, 0x18 | kImm,            // SHL EAX, 24
        0x03 | kFirst, 0xF3,                         // ADD ESI, EBX
        0x0B | kFirst, 0xE8,                         // OR EBP, EAX
        kEnd}),
    // 8: LoopEnd
    special({
        0x8B | kFirst, 0x5F, kFrameOutput,           // MOV EBX, [EDI+12] (output pointer)
        0x89 | kFirst, 0x2B,                         // MOV [EBX], EBP
        0x83 | kFirst, 0xC3, 0x04 | kImm,            // ADD EBX, 4
        0x89 | kFirst, 0x5F, kFrameOutput,           // MOV [EDI+12], EBX
        0x3B | kFirst, 0x77, kFrameWidth,            // CMP ESI, [EDI+4]  (width)
        0x0F | kFirst, 0x8C, globalRef(kLoopHeadLabel),  // JL loop head
        0x5E | kFirst,                               // POP ESI
        0x5A | kFirst,                               // POP EDX
        0x5D | kFirst,                               // POP EBP
        0x5B | kFirst,                               // POP EBX
        kEnd}),
    // 9: Prologue
    special({
        0x57 | kFirst,                               // PUSH EDI
        0x8B | kFirst, 0x7C, 0x24, 0x08,             // MOV EDI, [ESP+8]  (the frame argument)
        kEnd}),
    // 10: Epilogue
    special({
        0x5F | kFirst,                               // POP EDI
        kEnd}),
    // 11: unused
    special({kEnd}),
    // 12: StoreShared
    special({
        0x89 | kFirst, 0x47,                         // MOV [EDI+d8], EAX (the emitter adds d8)
        kEnd}),
};

// Laying rows out over records.

// The number of words of a row up to and including its kEnd, or -1 when it has none.
constexpr int rowLength(const TemplateRow& row) {
  for (int i = 0; i < kMaxRowItems; ++i) {
    if (row.items[i] == kEnd) return i + 1;
    if (hasOperandWord(row.items[i])) ++i;
  }
  return -1;
}

// Writes `row` as one record, or as full records ending in kContinue followed by the record
// that holds the end; an item never parts from its operand word. With `out` null it only
// counts. Returns the number of records.
constexpr int layOutRow(const TemplateRow& row, CodeTemplate* out) {
  const int length = rowLength(row);
  int next = 0;
  int records = 0;
  while (true) {
    CodeTemplate record = records == 0
        ? CodeTemplate{row.key, row.saveRegister, row.clobberMask, {}}
        : CodeTemplate{kNoNodeKey, kNoRegister, kNoRegister, {}};
    record.items.fill(kEnd);
    int slot = 0;
    const bool last = length - next <= kTemplateItemCount;
    if (last) {
      while (next < length) record.items[slot++] = row.items[next++];
    } else {
      while (true) {
        const int width = hasOperandWord(row.items[next]) ? 2 : 1;
        if (slot + width > kTemplateItemCount - 1) break;
        for (int w = 0; w < width; ++w) record.items[slot++] = row.items[next++];
      }
      record.items[slot] = kContinue;
    }
    if (out != nullptr) out[records] = record;
    ++records;
    if (last) return records;
  }
}

constexpr int countRecords() {
  int count = 0;
  for (const TemplateRow& row : kRows) count += layOutRow(row, nullptr);
  return count;
}

constexpr std::array<CodeTemplate, kTemplateRecordCount> buildTemplateTable() {
  std::array<CodeTemplate, kTemplateRecordCount> table{};
  int at = 0;
  for (const TemplateRow& row : kRows) at += layOutRow(row, table.data() + at);
  return table;
}

// Checks over the written rows and the built records.

constexpr bool everyRowEnds() {
  for (const TemplateRow& row : kRows) {
    if (rowLength(row) < 0) return false;
  }
  return true;
}

// Within one record, reached kEnd or kContinue before the 32 items run out, with every operand
// word inside the record.
constexpr bool recordEnds(const CodeTemplate& record) {
  for (int i = 0; i < kTemplateItemCount; ++i) {
    const uint32_t item = record.items[i];
    if (item == kEnd || item == kContinue) return true;
    if (item > 0xFFFF) return false;
    if (hasOperandWord(item) && ++i >= kTemplateItemCount) return false;
  }
  return false;
}

template <std::size_t N>
constexpr bool everyRecordEnds(const std::array<CodeTemplate, N>& records) {
  for (const CodeTemplate& record : records) {
    if (!recordEnds(record)) return false;
  }
  return true;
}

// A later row with an earlier row's key could never be chosen.
constexpr bool keysAreDistinct() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].key == kNoNodeKey || kRows[i].key > kKeyMask) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kRows[i].key == kRows[j].key) return false;
    }
  }
  return true;
}

// The register pass picks the save location against the clobbers of the child computed between
// SAVE and RESTORE only, so nothing else may run there; and RESTORE needs a save register.
constexpr bool saveBracketsOnlyChildCode() {
  for (const TemplateRow& row : kRows) {
    bool saved = false;
    for (int i = 0; row.items[i] != kEnd; ++i) {
      const uint32_t item = row.items[i];
      if (item == kSave || item == kRestore) {
        if (row.saveRegister == kNoRegister) return false;
        saved = item == kSave;
      } else if (saved && item != kChild0 && item != kChild1 && item != kChild2) {
        return false;
      }
      if (hasOperandWord(item)) ++i;
    }
    if (saved) return false;
  }
  return true;
}

// RESTORE reads the current record's save register, which a continuation record does not have.
template <std::size_t N>
constexpr bool continuationsHaveNoRestore(const std::array<CodeTemplate, N>& records) {
  for (const CodeTemplate& record : records) {
    if (record.key != kNoNodeKey) continue;
    for (int i = 0; record.items[i] != kEnd && record.items[i] != kContinue; ++i) {
      if (record.items[i] == kRestore) return false;
      if (hasOperandWord(record.items[i])) ++i;
    }
  }
  return true;
}

// Each local label a row references is below 25, defined once and referenced once (an
// invocation keeps one pending reference per label).
constexpr bool localLabelsResolve() {
  for (const TemplateRow& row : kRows) {
    int defined[kLocalLabelCount] = {};
    int referenced[kLocalLabelCount] = {};
    for (int i = 0; row.items[i] != kEnd; ++i) {
      const uint32_t item = row.items[i];
      const uint32_t n = itemArgument(item);
      if (isDirective(item, ItemGroup::Label) || isLocalReference(item)) {
        if (n >= kLocalLabelCount) return false;
        if (isLocalReference(item)) {
          ++referenced[n];
        } else {
          ++defined[n];
        }
      }
      if (hasOperandWord(item)) ++i;
    }
    for (uint32_t n = 0; n < kLocalLabelCount; ++n) {
      if (referenced[n] > 1 || defined[n] > 1 || (referenced[n] == 1 && defined[n] == 0)) {
        return false;
      }
    }
  }
  return true;
}

constexpr bool tableOperandsAreTables() {
  for (const TemplateRow& row : kRows) {
    for (int i = 0; row.items[i] != kEnd; ++i) {
      if (row.items[i] == kTableAddress && row.items[i + 1] >= kRuntimeTableCount) return false;
      if (hasOperandWord(row.items[i])) ++i;
    }
  }
  return true;
}

template <std::size_t N>
constexpr bool allCarryNoNodeKey(const std::array<CodeTemplate, N>& records) {
  for (const CodeTemplate& record : records) {
    if (record.key != kNoNodeKey || record.saveRegister != kNoRegister ||
        record.clobberMask != kNoRegister) {
      return false;
    }
  }
  return true;
}

static_assert(kFrameStep == 0, "PreviousPixel reads the step as [EDI]");
static_assert(std::size(kRows) == kNodeTemplateCount);
static_assert(everyRowEnds(), "a row lacks kEnd within its item capacity");
static_assert(countRecords() == kTemplateRecordCount);
static_assert(keysAreDistinct());
static_assert(saveBracketsOnlyChildCode());
static_assert(localLabelsResolve());
static_assert(tableOperandsAreTables());
static_assert(kSpecialTemplates.size() == kSpecialTemplateCount);
static_assert(allCarryNoNodeKey(kSpecialTemplates));
static_assert(everyRecordEnds(kSpecialTemplates));

}  // namespace

constexpr std::array<CodeTemplate, kTemplateRecordCount> templateTable = buildTemplateTable();
constexpr std::array<CodeTemplate, kSpecialTemplateCount> specialTemplates = kSpecialTemplates;

static_assert(everyRecordEnds(templateTable));
static_assert(continuationsHaveNoRestore(templateTable));

namespace {

// Keys name kinds in bits 0-9, but every record's kind is below this, so the index covers the
// kinds 0 to 127 with both classes, and a key of a higher kind has no record.
constexpr uint32_t kIndexedKinds = 128;
constexpr uint32_t kClassCombinations = 64;  // two 3-bit classes

constexpr uint32_t indexSlot(uint32_t key) { return (key >> 10) * kIndexedKinds + (key & 0x3FF); }

constexpr bool recordKindsAreIndexed() {
  for (const CodeTemplate& record : templateTable) {
    if ((record.key & 0x3FF) >= kIndexedKinds) return false;
  }
  return true;
}
static_assert(recordKindsAreIndexed());
static_assert(kTemplateRecordCount < 255);

// For each key, 1 + the position of the first record with that key, 0 for none: filled from the
// last record to the first, so that the first of equal keys is the one left, as in an in-order
// search.
constexpr std::array<uint8_t, kIndexedKinds * kClassCombinations> buildKeyIndex() {
  std::array<uint8_t, kIndexedKinds * kClassCombinations> index{};
  for (int i = kTemplateRecordCount - 1; i >= 0; --i) {
    index[indexSlot(templateTable[i].key & kKeyMask)] = static_cast<uint8_t>(i + 1);
  }
  return index;
}
constexpr std::array<uint8_t, kIndexedKinds * kClassCombinations> kKeyIndex = buildKeyIndex();

}  // namespace

const CodeTemplate* findTemplate(uint32_t key) {
  if (key > kKeyMask || (key & 0x3FF) >= kIndexedKinds) return nullptr;
  const uint8_t entry = kKeyIndex[indexSlot(key)];
  return entry == 0 ? nullptr : &templateTable[entry - 1];
}

}  // namespace zarno::codegen
