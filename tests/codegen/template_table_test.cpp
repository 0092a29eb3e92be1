// The template tables checked against their listings: every node template is expanded on its own
// by the code generator's emitter (with markers for child code), disassembled with Capstone and
// compared, instruction by instruction, with the row's instruction text; the special templates
// are compared byte for byte, and the row function the compiler makes of them is disassembled.

#include "codegen/template_table.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codegen/builtin_evaluators.h"
#include "codegen/code_generator.h"
#include "codegen/runtime_tables.h"
#include "codegen/statement_program.h"
#include "language/node_kind_info.h"
#include "language/symbol_table.h"
#include "language/lookup_tables.h"
#include "signals/sound_arrays.h"

namespace zarno::codegen {
namespace {

using language::NodeKind;

// ---------------------------------------------------------------------------------------------
// The listing of the node templates, in table order: key, kind, save register, clobbers, items
// and instructions. In the items and instructions, C0 to C2 are child code, V(...) a constant
// or call operand, D(...) a variable's displacement byte, S the shared slot, T+ and T- frame
// temporaries and A(...) a run-time table's address.

struct RowText {
  // Compared for full equality with the record's key, so bits outside kKeyMask would count here
  // too, although the lookups mask them off.
  uint32_t key;
  // Used only to label failures through SCOPED_TRACE. Nothing compares it with the table, so a
  // wrong name here would pass unnoticed.
  const char* kind;
  // One register name as registerList reads it, or "none". A row with a register here is expanded
  // with kStack as its save location.
  const char* save;
  // Register names separated by commas. They are combined into a mask before the comparison, so
  // their order does not matter.
  const char* clobbers;
  // Compared as plain text with what itemNotation builds, so spacing and letter case must match
  // exactly. "r8 Ln" and "r32 Ln" stand for short and near jump distances to a label, and "Ln:"
  // places that label.
  const char* items;
  // Split at semicolons by parseListing and compared after normalise. Blanks, letter case and the
  // base of numbers are therefore free here, unlike in the items text.
  const char* instructions;
};

// SourcePixel and PreviousPixel restore their first operand before loading EDX, which may be the
// save location (see the table).
constexpr RowText kRowTexts[] = {
    {0xB400, "Number", "none", "EAX",
     "B8 V(self)",
     "MOV EAX, V(self)"},
    {0x9423, "FoldedConstant", "none", "EAX",
     "B8 V(self)",
     "MOV EAX, V(self)"},
    {0xB401, "Variable", "none", "EAX",
     "8B 47 V(self)",
     "MOV EAX, [EDI+D(self)]"},
    {0xB427, "RegisterX", "none", "EAX",
     "8B C6",
     "MOV EAX, ESI"},
    {0xB039, "SharedValue", "none", "EAX",
     "8B 47 S",
     "MOV EAX, [EDI+S]"},
    {0x1002, "+", "none", "EAX",
     "C0 05 V(C1)",
     "C0; ADD EAX, V(C1)"},
    {0x8002, "+", "none", "EAX",
     "C1 05 V(C0)",
     "C1; ADD EAX, V(C0)"},
    {0x3002, "+", "none", "EAX",
     "C0 03 47 V(C1)",
     "C0; ADD EAX, [EDI+D(C1)]"},
    {0x8402, "+", "none", "EAX",
     "C1 03 47 V(C0)",
     "C1; ADD EAX, [EDI+D(C0)]"},
    {0x9002, "+", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 03 C3",
     "C0; SAVE; C1; RESTORE; ADD EAX, EBX"},
    {0x5002, "+", "none", "EAX",
     "C0 03 C6",
     "C0; ADD EAX, ESI"},
    {0x8802, "+", "none", "EAX",
     "C1 03 C6",
     "C1; ADD EAX, ESI"},
    {0x1003, "-", "none", "EAX",
     "C0 2D V(C1)",
     "C0; SUB EAX, V(C1)"},
    {0x3003, "-", "none", "EAX",
     "C0 2B 47 V(C1)",
     "C0; SUB EAX, [EDI+D(C1)]"},
    {0x8003, "-", "none", "EAX",
     "C1 F7 D8 05 V(C0)",
     "C1; NEG EAX; ADD EAX, V(C0)"},
    {0x8403, "-", "none", "EAX",
     "C1 F7 D8 03 47 V(C0)",
     "C1; NEG EAX; ADD EAX, [EDI+D(C0)]"},
    {0x9003, "-", "EBX", "EAX, EBX",
     "C1 SAVE C0 RESTORE 2B C3",
     "C1; SAVE; C0; RESTORE; SUB EAX, EBX"},
    {0x5003, "-", "none", "EAX",
     "C0 2B C6",
     "C0; SUB EAX, ESI"},
    {0x8803, "-", "none", "EAX",
     "C1 F7 D8 03 C6",
     "C1; NEG EAX; ADD EAX, ESI"},
    {0x3004, "*", "none", "EAX, EDX",
     "C0 F7 67 V(C1)",
     "C0; MUL [EDI+D(C1)]"},
    {0x8404, "*", "none", "EAX, EDX",
     "C1 F7 67 V(C0)",
     "C1; MUL [EDI+D(C0)]"},
    {0x1004, "*", "none", "EAX, EDX, EBX",
     "C0 BB V(C1) F7 EB",
     "C0; MOV EBX, V(C1); IMUL EBX"},
    {0x8004, "*", "none", "EAX, EDX, EBX",
     "C1 BB V(C0) F7 EB",
     "C1; MOV EBX, V(C0); IMUL EBX"},
    {0x9004, "*", "EBX", "EAX, EDX, EBX",
     "C0 SAVE C1 RESTORE F7 EB",
     "C0; SAVE; C1; RESTORE; IMUL EBX"},
    {0x5004, "*", "none", "EAX, EDX",
     "C0 F7 E6",
     "C0; MUL ESI"},
    {0x8804, "*", "none", "EAX, EDX",
     "C1 F7 E6",
     "C1; MUL ESI"},
    {0xB02C, "* 1", "none", "none",
     "C0",
     "C0"},
    {0xB02D, "* 2", "none", "EAX",
     "C0 03 C0",
     "C0; ADD EAX, EAX"},
    {0xB02E, "* 3", "none", "EAX",
     "C0 8D 04 40",
     "C0; LEA EAX, [EAX+EAX*2]"},
    {0xB02F, "* 4", "none", "EAX",
     "C0 8D 04 85 00 00 00 00",
     "C0; LEA EAX, [EAX*4]"},
    {0xB030, "* 5", "none", "EAX",
     "C0 8D 04 80",
     "C0; LEA EAX, [EAX+EAX*4]"},
    {0xB031, "* 8", "none", "EAX",
     "C0 8D 04 C5 00 00 00 00",
     "C0; LEA EAX, [EAX*8]"},
    {0xB032, "* 9", "none", "EAX",
     "C0 8D 04 C0",
     "C0; LEA EAX, [EAX+EAX*8]"},
    {0x3005, "/", "none", "EAX, ECX, EDX",
     "C0 8B 4F V(C1) 85 C9 74 r8 L0 8B D0 C1 FA 1F F7 F9 L0:",
     "C0; MOV ECX, [EDI+D(C1)]; TEST ECX, ECX; JE L0; MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX; L0:"},
    {0x1005, "/", "none", "EAX, ECX, EDX",
     "C0 B9 V(C1) 8B D0 C1 FA 1F F7 F9",
     "C0; MOV ECX, V(C1); MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX"},
    {0x9005, "/", "EAX", "EAX, ECX, EDX",
     "C0 50 C1 8B C8 58 85 C9 74 r8 L0 8B D0 C1 FA 1F F7 F9 L0:",
     "C0; PUSH EAX; C1; MOV ECX, EAX; POP EAX; TEST ECX, ECX; JE L0; MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX; L0:"},
    {0xB033, "/ 0", "none", "EAX",
     "C0",
     "C0"},
    {0xB034, "/ 1", "none", "EAX",
     "C0",
     "C0"},
    {0xB035, "/ 2", "none", "EAX",
     "C0 C1 F8 01",
     "C0; SAR EAX, 1"},
    {0xB036, "/ 4", "none", "EAX",
     "C0 C1 F8 02",
     "C0; SAR EAX, 2"},
    {0xB037, "/ 8", "none", "EAX",
     "C0 C1 F8 03",
     "C0; SAR EAX, 3"},
    {0xB038, "/ 16", "none", "EAX",
     "C0 C1 F8 04",
     "C0; SAR EAX, 4"},
    {0x3006, "%", "none", "EAX, ECX, EDX",
     "C0 8B 4F V(C1) 85 C9 74 r8 L0 8B D0 C1 FA 1F F7 F9 8B C2 L0:",
     "C0; MOV ECX, [EDI+D(C1)]; TEST ECX, ECX; JE L0; MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX; MOV EAX, EDX; L0:"},
    {0x1006, "%", "none", "EAX, ECX, EDX",
     "C0 B9 V(C1) 85 C9 74 r8 L0 8B D0 C1 FA 1F F7 F9 8B C2 L0:",
     "C0; MOV ECX, V(C1); TEST ECX, ECX; JE L0; MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX; MOV EAX, EDX; L0:"},
    {0x9006, "%", "EAX", "EAX, ECX, EDX",
     "C0 50 C1 8B C8 58 85 C9 74 r8 L0 8B D0 C1 FA 1F F7 F9 8B C2 L0:",
     "C0; PUSH EAX; C1; MOV ECX, EAX; POP EAX; TEST ECX, ECX; JE L0; MOV EDX, EAX; SAR EDX, 0x1F; IDIV ECX; MOV EAX, EDX; L0:"},
    {0x9007, "<", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 9C C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETL AL; AND EAX, 0xFF"},
    {0x9008, ">", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 9F C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETG AL; AND EAX, 0xFF"},
    {0x9009, "==", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 94 C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETE AL; AND EAX, 0xFF"},
    {0x900A, "<=", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 9E C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETLE AL; AND EAX, 0xFF"},
    {0x900B, ">=", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 9D C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETGE AL; AND EAX, 0xFF"},
    {0x900C, "<>", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 3B D8 0F 95 C0 25 FF 00 00 00",
     "C0; SAVE; C1; RESTORE; CMP EBX, EAX; SETNE AL; AND EAX, 0xFF"},
    {0x900E, "&&", "none", "EAX",
     "C0 0B C0 0F 84 r32 L0 C1 0B C0 L0: 0F 95 C0 25 FF 00 00 00",
     "C0; OR EAX, EAX; JE L0; C1; OR EAX, EAX; L0: SETNE AL; AND EAX, 0xFF"},
    {0x900F, "||", "none", "EAX",
     "C0 0B C0 0F 85 r32 L0 C1 0B C0 L0: 0F 95 C0 25 FF 00 00 00",
     "C0; OR EAX, EAX; JNE L0; C1; OR EAX, EAX; L0: SETNE AL; AND EAX, 0xFF"},
    {0x9010, "&", "EBX", "EAX, EBX",
     "C1 SAVE C0 RESTORE 21 D8",
     "C1; SAVE; C0; RESTORE; AND EAX, EBX"},
    {0x9011, "|", "EBX", "EAX, EBX",
     "C0 SAVE C1 RESTORE 0B C3",
     "C0; SAVE; C1; RESTORE; OR EAX, EBX"},
    {0x9012, "^", "EBX", "EAX, EBX",
     "C1 SAVE C0 RESTORE 33 C3",
     "C1; SAVE; C0; RESTORE; XOR EAX, EBX"},
    {0xB013, "!", "none", "EAX",
     "C0 F7 D8 1B C0 40",
     "C0; NEG EAX; SBB EAX, EAX; INC EAX"},
    {0xB014, "~", "none", "EAX",
     "C0 F7 D0",
     "C0; NOT EAX"},
    {0x9015, "<<", "ECX", "EAX, ECX",
     "C1 SAVE C0 RESTORE D3 E0",
     "C1; SAVE; C0; RESTORE; SHL EAX, CL"},
    {0x1015, "<<", "none", "EAX",
     "C0 C1 E0 V8(C1)",
     "C0; SHL EAX, V8(C1)"},
    {0x9016, ">>", "ECX", "EAX, ECX",
     "C1 SAVE C0 RESTORE D3 E8",
     "C1; SAVE; C0; RESTORE; SHR EAX, CL"},
    {0x1016, ">>", "none", "EAX",
     "C0 C1 E8 V8(C1)",
     "C0; SHR EAX, V8(C1)"},
    {0x9018, "Conditional", "none", "EAX",
     "C2 85 C0 0F 84 r32 L0 C0 E9 r32 L1 L0: C1 L1:",
     "C2; TEST EAX, EAX; JE L0; C0; JMP L1; L0: C1; L1:"},
    {0x900D, "Assign", "none", "none",
     "C1",
     "C1"},
    {0xB019, "Call", "none", "EAX, ECX, EDX, EBX",
     "C0 E8 V(self)",
     "C0; CALL V(self)"},
    {0xB04C, "xrot, yrot", "none", "EAX, ECX, EDX, EBX",
     "57 C0 E8 V(self)",
     "PUSH EDI; C0; CALL V(self)"},
    {0xB04D, "theta", "none", "EAX",
     "C0 8B 47 3C 85 C0 74 r8 L0 F7 C1 00 FF FF FF 75 r8 L1 03 C1 F7 C2 00 FF FF FF 75 r8 L2 C1 E2 08 03 D0 33 C0 8A 02 EB r8 L3 L0: L1: L2: 57 E8 V(self) L3:",
     "C0; MOV EAX, [EDI+0x3C]; TEST EAX, EAX; JE L0; TEST ECX, 0xFFFFFF00; JNE L1; ADD EAX, ECX; TEST EDX, 0xFFFFFF00; JNE L2; SHL EDX, 8; ADD EDX, EAX; XOR EAX, EAX; MOV AL, [EDX]; JMP L3; L0: L1: L2: PUSH EDI; CALL V(self); L3:"},
    {0xB04E, "rad", "none", "EAX",
     "C0 8B 47 38 85 C0 74 r8 L0 F7 C1 00 FF FF FF 75 r8 L1 03 C1 F7 C2 00 FF FF FF 75 r8 L2 C1 E2 08 03 D0 33 C0 8A 02 EB r8 L3 L0: L1: L2: 57 E8 V(self) L3:",
     "C0; MOV EAX, [EDI+0x38]; TEST EAX, EAX; JE L0; TEST ECX, 0xFFFFFF00; JNE L1; ADD EAX, ECX; TEST EDX, 0xFFFFFF00; JNE L2; SHL EDX, 8; ADD EDX, EAX; XOR EAX, EAX; MOV AL, [EDX]; JMP L3; L0: L1: L2: PUSH EDI; CALL V(self); L3:"},
    {0xB043, "pal (2 arguments)", "none", "EAX",
     "C0 57 56 E8 V(self)",
     "C0; PUSH EDI; PUSH ESI; CALL V(self)"},
    {0xB044, "pal (1 argument)", "none", "EAX",
     "C0 33 D2 57 56 E8 V(self)",
     "C0; XOR EDX, EDX; PUSH EDI; PUSH ESI; CALL V(self)"},
    {0xB01A, "Argument", "none", "EAX",
     "C0 50 C1",
     "C0; PUSH EAX; C1"},
    {0x901A, "Argument", "none", "EAX",
     "C0 50 C1",
     "C0; PUSH EAX; C1"},
    {0xB028, "PlainArgument", "none", "none",
     "C0 C1",
     "C0; C1"},
    {0xB029, "FirstArgument", "none", "EAX, ECX",
     "C0 8B C8",
     "C0; MOV ECX, EAX"},
    {0xA429, "FirstArgument", "none", "ECX",
     "8B 4F V(C0)",
     "MOV ECX, [EDI+D(C0)]"},
    {0xA029, "FirstArgument", "none", "ECX",
     "B9 V(C0)",
     "MOV ECX, V(C0)"},
    {0xA829, "FirstArgument", "none", "ECX",
     "8B CE",
     "MOV ECX, ESI"},
    {0x9029, "FirstArgument", "ECX", "EAX, ECX",
     "C0 89 47 T+ C1 8B 4F T-",
     "C0; MOV [EDI+T+], EAX; C1; MOV ECX, [EDI+T-]"},
    {0xB02A, "SecondArgument", "none", "EAX, EDX",
     "C0 8B D0",
     "C0; MOV EDX, EAX"},
    {0xA42A, "SecondArgument", "none", "EDX",
     "8B 57 V(C0)",
     "MOV EDX, [EDI+D(C0)]"},
    {0xA02A, "SecondArgument", "none", "EDX",
     "BA V(C0)",
     "MOV EDX, V(C0)"},
    {0xA82A, "SecondArgument", "none", "EDX",
     "8B D6",
     "MOV EDX, ESI"},
    {0x902A, "SecondArgument", "EDX", "EAX, EDX",
     "C0 89 47 T+ C1 8B 57 T-",
     "C0; MOV [EDI+T+], EAX; C1; MOV EDX, [EDI+T-]"},
    {0x901E, "Declare", "none", "none",
     "C1 89 47 V(C0)",
     "C1; MOV [EDI+D(C0)], EAX"},
    {0x901F, "Sequence", "none", "EAX",
     "C0 C1",
     "C0; C1"},
    {0xB01F, "Sequence", "none", "EAX",
     "C0",
     "C0"},
    {0xB01B, "Negate", "none", "EAX",
     "C0 F7 D8",
     "C0; NEG EAX"},
    {0x9017, "SourcePixel", "EBX", "EAX, ECX, EDX, EBX",
     "C0 SAVE C1 RESTORE 8B 57 30 8B CB 2B D0 B8 00 00 00 00 76 r8 L0 4A 03 4F 28 3B 5F 2C 73 r8 L1 8B 47 34 F7 E2 03 C8 33 C0 8A 01 L0: L1:",
     "C0; SAVE; C1; RESTORE; MOV EDX, [EDI+0x30]; MOV ECX, EBX; SUB EDX, EAX; MOV EAX, 0; JBE L0; DEC EDX; ADD ECX, [EDI+0x28]; CMP EBX, [EDI+0x2C]; JAE L1; MOV EAX, [EDI+0x34]; MUL EDX; ADD ECX, EAX; XOR EAX, EAX; MOV AL, [ECX]; L0: L1:"},
    {0x901C, "PreviousPixel", "EBX", "EAX, ECX, EDX, EBX",
     "C0 SAVE C1 RESTORE 8B 4F 10 85 C9 74 r8 L0 3B 47 08 73 r8 L6 3B 5F 04 73 r8 L7 8B 57 08 2B 17 3B C2 76 r8 L1 8B C2 L1: 83 7F 40 00 74 r8 L2 2B D0 8B C2 EB r8 L3 L2: 03 07 48 L3: 33 D2 F7 37 F7 67 14 03 C8 8B 57 04 2B 17 3B DA 76 r8 L4 8B DA L4: 8B C3 03 07 48 33 D2 F7 37 03 C8 33 C0 8A 01 EB r8 L5 L0: L6: L7: 33 C0 L5:",
     "C0; SAVE; C1; RESTORE; MOV ECX, [EDI+0x10]; TEST ECX, ECX; JE L0; CMP EAX, [EDI+8]; JAE L6; CMP EBX, [EDI+4]; JAE L7; MOV EDX, [EDI+8]; SUB EDX, [EDI]; CMP EAX, EDX; JBE L1; MOV EAX, EDX; L1: CMP [EDI+0x40], 0; JE L2; SUB EDX, EAX; MOV EAX, EDX; JMP L3; L2: ADD EAX, [EDI]; DEC EAX; L3: XOR EDX, EDX; DIV [EDI]; MUL [EDI+0x14]; ADD ECX, EAX; MOV EDX, [EDI+4]; SUB EDX, [EDI]; CMP EBX, EDX; JBE L4; MOV EBX, EDX; L4: MOV EAX, EBX; ADD EAX, [EDI]; DEC EAX; XOR EDX, EDX; DIV [EDI]; ADD ECX, EAX; XOR EAX, EAX; MOV AL, [ECX]; JMP L5; L0: L6: L7: XOR EAX, EAX; L5:"},
    {0xB03A, "abs", "none", "EAX, EDX",
     "C0 8B D0 C1 FA 1F 33 C2 2B C2",
     "C0; MOV EDX, EAX; SAR EDX, 0x1F; XOR EAX, EDX; SUB EAX, EDX"},
    {0xB03B, "cos", "none", "EAX, EDX",
     "C0 25 FF 00 00 00 8A 80 A(cos table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+cos table]"},
    {0xB03C, "sin", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(sin table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+sin table]"},
    {0xB03D, "peg", "none", "EAX",
     "C0 85 C0 7D r8 L0 33 C0 EB r8 L1 L0: 3D FF 00 00 00 7E r8 L2 B8 FF 00 00 00 L2: L1:",
     "C0; TEST EAX, EAX; JGE L0; XOR EAX, EAX; JMP L1; L0: CMP EAX, 0xFF; JLE L2; MOV EAX, 0xFF; L2: L1:"},
    {0xB03E, "saw", "none", "EAX",
     "C0 D1 E0 25 FF 00 00 00",
     "C0; SHL EAX, 1; AND EAX, 0xFF"},
    {0xB03F, "tri", "none", "EAX",
     "C0 25 FF 00 00 00 D0 E0 73 r8 L0 F6 D0 L0:",
     "C0; AND EAX, 0xFF; SHL AL, 1; JAE L0; NOT AL; L0:"},
    {0xB040, "snd", "none", "EAX",
     "C0 25 FF 00 00 00 8A 04 45 A(waveform array)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX*2+waveform array]"},
    {0xB041, "sndl", "none", "EAX",
     "C0 25 FF 00 00 00 8A 04 45 A(waveform array)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX*2+waveform array]"},
    {0xB042, "sndr", "none", "EAX",
     "C0 25 FF 00 00 00 8A 04 45 A(waveform array + 1)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX*2+waveform array+1]"},
    {0xB045, "fft", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(spectrum array)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+spectrum array]"},
    {0xB046, "asin", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(asin table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+asin table]"},
    {0xB047, "acos", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(acos table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+acos table]"},
    {0xB048, "dsin", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(dsin table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+dsin table]"},
    {0xB049, "decay", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(decay table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+decay table]"},
    {0xB04A, "decay2", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(decay2 table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+decay2 table]"},
    {0xB04B, "decay3", "none", "EAX",
     "C0 25 FF 00 00 00 8A 80 A(decay3 table)",
     "C0; AND EAX, 0xFF; MOV AL, [EAX+decay3 table]"},
    {0xB04F, "atan", "none", "EAX",
     "C0 85 C0 7D r8 L0 33 C0 EB r8 L1 L0: 3D FF 00 00 00 7E r8 L2 B8 FF 00 00 00 L2: L1: 8A 80 A(atan table)",
     "C0; TEST EAX, EAX; JGE L0; XOR EAX, EAX; JMP L1; L0: CMP EAX, 0xFF; JLE L2; MOV EAX, 0xFF; L2: L1: MOV AL, [EAX+atan table]"},
    {0xB050, "exp", "none", "EAX",
     "C0 85 C0 7D r8 L0 33 C0 EB r8 L1 L0: 3D FF 00 00 00 7E r8 L2 B8 FF 00 00 00 L2: L1: 8B 04 85 A(exp table)",
     "C0; TEST EAX, EAX; JGE L0; XOR EAX, EAX; JMP L1; L0: CMP EAX, 0xFF; JLE L2; MOV EAX, 0xFF; L2: L1: MOV EAX, [EAX*4+exp table]"},
    {0xB051, "tan", "none", "EAX, EDX, EBX",
     "C0 25 FF 00 00 00 8B D8 8A 9B A(cos table) 33 D2 43 8A A0 A(sin table) F7 FB",
     "C0; AND EAX, 0xFF; MOV EBX, EAX; MOV BL, [EBX+cos table]; XOR EDX, EDX; INC EBX; MOV AH, [EAX+sin table]; IDIV EBX"},
};
// The tests pair listing and table by position. The count is settled at compile time, while a row
// in the wrong place shows only when the keys are compared.
static_assert(std::size(kRowTexts) == kNodeTemplateCount);

// ---------------------------------------------------------------------------------------------
// Placeholders the stand-in emitter puts where the real one would put node data.

constexpr uint32_t kCodeBase = 0x00400000;
constexpr int kCallee = 0;  // the built-in whose evaluator call operands name
// The twelve bytes of the three constants all differ, so a swapped operand or a wrong byte order
// changes the disassembled number. An 8-bit operand taken from child 1 must show 0x88, the low
// byte.
constexpr uint32_t kSelfConstant = 0x99AABBCC;
constexpr uint32_t kChild0Constant = 0x11223344;
constexpr uint32_t kChild1Constant = 0x55667788;
// Displacements must have the form 68 + 4 * n, because slotOf turns them back into slot numbers.
// 0x50 is 80, which gives slot 3; 0x48 gives slot 1 and 0x58 slot 5.
constexpr uint8_t kSelfSlot = 0x50;
constexpr uint8_t kChild0Slot = 0x48;
constexpr uint8_t kChild1Slot = 0x58;
constexpr int kFirstFreeSlot = 7;  // displacement 0x60
// 0x6C is 108, hence slot 10. It stays clear of the operand slots 1, 3 and 5 and of the first
// temporary, slot 7, so a mix-up between them is visible.
constexpr uint8_t kSharedDisplacement = 0x6C;

// Written out here rather than taken from the frame layout, so that a wrong layout shows.
constexpr uint8_t slotDisplacement(int slot) { return static_cast<uint8_t>(68 + 4 * slot); }
// Inverse of slotDisplacement for displacements it can produce. The division truncates, so a value
// between two slots would silently become a neighbouring slot.
constexpr int slotOf(uint8_t displacement) { return (displacement - 68) / 4; }

// Child code stands out as single instructions no template uses: CLD, STD, CMC.
const std::array<std::vector<uint8_t>, 3> kChildMarkers = {{{0xFC}, {0xFD}, {0xF5}}};
// Same order as kChildMarkers, so that one index selects both the emitted byte and its expected
// text: 0xFC is CLD, 0xFD is STD and 0xF5 is CMC.
constexpr const char* kChildMarkerText[3] = {"CLD", "STD", "CMC"};

// What an operand item emits for one node.
struct Operand {
  // Missing is the default and also what childOperand returns for general and absent classes. Such
  // a child gets no node in the tree, and its code shows only as a marker.
  enum class Type { Missing, Constant, Slot, Call };
  Type type = Type::Missing;
  // For a Call this is the evaluator's address. InvocationTree does not hand it to the node, which
  // names the built-in by symbol instead.
  uint32_t value = 0;  // the constant or the displacement byte
};

// Describes one node without building it, so that rowInvocation can fill it from a key and a test
// can change single fields before the expansion. An empty one serves for the special templates.
struct Invocation {
  Operand self;
  Operand child0;
  Operand child1;
  // Either kNoRegister, one register's mask or kStack. It ends up in the node's resultMask and
  // decides which bytes SAVE and RESTORE become.
  uint32_t saveLocation = kNoRegister;
  // Read only for SharedValue nodes; for other kinds the default 0 is never converted to a slot.
  uint8_t sharedDisplacement = 0;
  // The slot from which frame temporaries are taken. With 7, a T+ and its matching T- both show
  // displacement 68 + 4 * 7 = 0x60.
  int nextSlot = 0;
};

// The code generator's own emitter, with the code of every child replaced by its marker.
class MarkedChildren final : public CodeGenerator {
 public:
  explicit MarkedChildren(language::SymbolTable& symbols) : CodeGenerator(nullptr, symbols) {}

 protected:
  // The index alone picks the marker and the child node is ignored, so a template that emits its
  // children in the wrong order yields the wrong instruction. The index must be 0 to 2, the size
  // of kChildMarkers.
  void emitChild(const language::ExprNode&, int index) override {
    for (uint8_t byte : kChildMarkers[index]) emitByte(byte);
  }
};

// The nodes an invocation describes: a node of the template's kind whose operands are constants
// and variables with the listed slots, its calls naming built-in kCallee.
class InvocationTree {
 public:
  // The node itself, child 0 and child 1 use three different predefined variables. Each has its
  // own symbol table entry, so their slots cannot overwrite one another.
  InvocationTree(language::NodeKind kind, const Invocation& invocation) : node_(kind) {
    using language::PredefinedVariable;
    // Gives the node a defined value first; setOperand replaces it only when the node's own
    // operand is a constant.
    node_.setValue(0);
    setOperand(node_, invocation.self, PredefinedVariable::UpperX);
    // Only the built-in's index reaches the emitter. The address in the emitted call is thus the
    // emitter's own result, which the listing then checks against evaluatorAddress(kCallee).
    if (language::kindInfo(kind).baseKind == language::NodeKind::Call) node_.symbol = kCallee;
    // A constant keeps its value where child 0 would be.
    if (language::kindInfo(kind).baseKind != language::NodeKind::Number) {
      node_.child[0] = operandNode(children_[0], invocation.child0, PredefinedVariable::UpperY);
    }
    // Stays null when child 1 is neither a constant nor a variable.
    node_.child[1] = operandNode(children_[1], invocation.child1, PredefinedVariable::UpperT);
    // Changing this value alone changes what SAVE and RESTORE emit, as
    // SourceReadsKeepASavedOperandInEdx does with EBX, EDX and the stack.
    node_.resultMask = invocation.saveLocation;
    // For SharedValue, 0x6C becomes slot 10. The condition matters because the default
    // displacement 0 is no valid slot: slotOf(0) would give -17.
    node_.tempSlot = kind == language::NodeKind::SharedValue ? slotOf(invocation.sharedDisplacement) : language::kNoSlot;
  }
  // The node's child pointers refer to this object's own children_. A copied tree would point into
  // the original and dangle once that is gone.
  InvocationTree(const InvocationTree&) = delete;
  InvocationTree& operator=(const InvocationTree&) = delete;

  // The pointer is valid only while the tree lives, so a tree has to outlast the expansion that
  // uses it.
  const language::ExprNode* node() const { return &node_; }
  language::SymbolTable& symbols() { return symbols_; }

 private:
  // Leaves the node's kind alone, since the node under test already has its kind from the
  // constructor. Missing and Call operands change nothing here.
  void setOperand(language::ExprNode& node, const Operand& operand, language::PredefinedVariable variable) {
    if (operand.type == Operand::Type::Constant) node.setValue(static_cast<int32_t>(operand.value));
    if (operand.type == Operand::Type::Slot) {
      node.symbol = language::symbolIndex(variable);
      // The slot is stored with the variable and not in the node, so the emitter has to go through
      // the symbol table to find the displacement. A value of 0x58 is stored as slot 5.
      symbols_.entry(variable).slot = slotOf(static_cast<uint8_t>(operand.value));
    }
  }

  // Turns one of the tree's spare nodes into a Number or Variable and returns its address, or
  // returns null and leaves it unused. Unlike setOperand it also sets the kind.
  language::ExprNode* operandNode(language::ExprNode& node, const Operand& operand, language::PredefinedVariable variable) {
    if (operand.type == Operand::Type::Constant) node.kind = language::NodeKind::Number;
    else if (operand.type == Operand::Type::Slot) node.kind = language::NodeKind::Variable;
    else return nullptr;
    setOperand(node, operand, variable);
    return &node;
  }

  language::SymbolTable symbols_;
  language::ExprNode node_;
  // Storage for operand nodes 0 and 1; node_ points here when the operands exist.
  std::array<language::ExprNode, 2> children_;
};

// Expands `records` (a template with its continuations) for `node` with the real emitter, as code
// that starts at `origin`; local labels resolved, global ones not.
std::vector<uint8_t> expandAt(std::span<const CodeTemplate> records, language::NodeKind kind, const Invocation& node,
                              uint32_t origin) {
  // Declared before the emitter, which works on the tree's symbol table, so that the table is
  // destroyed after it.
  InvocationTree tree(kind, node);
  MarkedChildren emitter(tree.symbols());
  // T+ and T- depend on this counter, so it has to be set before the template is expanded.
  emitter.nextSlot = node.nextSlot;
  // A record without a node key has no node to describe, so the emitter gets null and the
  // invocation's operands play no part.
  const language::ExprNode* self = records[0].key == kNoNodeKey ? nullptr : tree.node();
  // A first pass without an output buffer only measures the code. Only the first record is passed
  // and the emitter finds the continuations itself, so `records` must point into the real table
  // and not at a copy of one record.
  const int32_t size = emitter.expandTemplate(self, records[0], nullptr, origin);
  EXPECT_GE(size, 0) << "the template cannot be emitted";
  // A negative size means failure. Leaving here keeps it from being converted into a huge unsigned
  // length for the vector below.
  if (size < 0) return {};
  std::vector<uint8_t> code(static_cast<std::size_t>(size));
  // Puts the counter back to its starting value, so that the writing pass sees the same
  // temporaries as the measuring pass whatever that pass left behind.
  emitter.nextSlot = node.nextSlot;
  // The buffer has exactly the measured size, so both passes must agree on the length. The origin
  // is the same too, because relative distances and padding depend on it.
  EXPECT_EQ(emitter.expandTemplate(self, records[0], code.data(), origin), size);
  return code;
}

// ---------------------------------------------------------------------------------------------
// Table access.

// Each node template with its continuation records.
std::vector<std::span<const CodeTemplate>> nodeTemplates() {
  // The rows are views into templateTable itself. They stay valid after the vector is gone and can
  // be handed to expandAt.
  std::vector<std::span<const CodeTemplate>> rows;
  const std::span<const CodeTemplate> table(templateTable);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The loop index still visits the continuation records after their row has been stored, and
    // this skips them so that they do not start rows of their own.
    if (table[i].key == kNoNodeKey) continue;
    // One past the last record of the row. A row without continuations keeps i + 1 and becomes a
    // span of length 1; the last row stops at the end of the table.
    std::size_t end = i + 1;
    while (end < table.size() && table[end].key == kNoNodeKey) ++end;
    rows.push_back(table.subspan(i, end - i));
  }
  return rows;
}

// The first row with `key`, as the lookup finds it.
std::span<const CodeTemplate> rowWithKey(uint32_t key) {
  // Searches in table order and compares masked keys. The returned span outlives the temporary
  // vector because it refers to the table.
  for (std::span<const CodeTemplate> row : nodeTemplates()) {
    if ((row[0].key & kKeyMask) == key) return row;
  }
  // An unknown key is recorded as a test failure and yields an empty span, so the result has no
  // element 0 in that case.
  ADD_FAILURE() << "no row " << std::hex << key;
  return {};
}

// The enumeration value is the position in specialTemplates. The span covers one record only,
// since the specials are looked up one by one.
std::span<const CodeTemplate> special(SpecialTemplate which) {
  return std::span<const CodeTemplate>(specialTemplates).subspan(toIndex(which), 1);
}

// Expands at kCodeBase, which the disassembly must be given as well. The E8 call holds a distance
// from the next instruction, so another base would turn the same bytes into another target.
std::vector<uint8_t> expandAlone(std::span<const CodeTemplate> records, const Invocation& node) {
  return expandAt(records, keyKind(records[0].key), node, kCodeBase);
}

// Two upper-case digits per byte with single blanks between them, the spelling used by the
// expected byte strings. The bytes 0x0F and 0x9C give "0F 9C".
std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    // Just large enough for the separating blank, two digits and the terminating null.
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%s%02X", text.empty() ? "" : " ", b);
    text += buffer;
  }
  return text;
}

// Lower case and without leading zeros, so 72 becomes "0x48" and 0 becomes "0x0". normalise relies
// on this spelling when it drops a zero displacement.
std::string hexNumber(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", value);
  return buffer;
}

// The lookup uses at(), so a misspelt register in the listing throws instead of adding an empty
// mask that might compare equal.
uint32_t registerMask(std::string_view name) {
  static const std::map<std::string_view, uint32_t> kMasks = {
      {"EAX", kEax}, {"ECX", kEcx}, {"EDX", kEdx}, {"EBX", kEbx},
      {"ESP", kEsp}, {"EBP", kEbp}, {"ESI", kEsi}, {"EDI", kEdi}};
  return kMasks.at(name);
}

// "EAX, EDX" -> kEax | kEdx; "none" -> kNoRegister.
uint32_t registerList(std::string_view text) {
  // Handled apart because "none" is no register name and registerMask would throw on it.
  if (text == "none") return kNoRegister;
  uint32_t mask = 0;
  // Takes one name per round. For "EAX, EDX" the first round adds kEax and leaves " EDX"; the
  // second drops the blank, adds kEdx and leaves nothing.
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    mask |= registerMask(name);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return mask;
}

// The names stand in the processor's encoding order, EAX 0 to EDI 7, and registerNumber indexes
// them. The mask must therefore hold exactly one of these registers, not a combination and not
// kStack.
std::string registerName(uint32_t mask) {
  static constexpr const char* kNames[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
  return kNames[registerNumber(mask)];
}

struct TableName {
  RuntimeTable table;
  const char* name;
};
// Longer names first, so that "sin table" is not found inside "asin table".
constexpr TableName kTableNames[] = {
    {RuntimeTable::AsinTable, "asin table"},       {RuntimeTable::AcosTable, "acos table"},
    {RuntimeTable::DsinTable, "dsin table"},       {RuntimeTable::AtanTable, "atan table"},
    {RuntimeTable::Decay2Table, "decay2 table"},   {RuntimeTable::Decay3Table, "decay3 table"},
    {RuntimeTable::DecayTable, "decay table"},     {RuntimeTable::ExpTable, "exp table"},
    {RuntimeTable::SinTable, "sin table"},         {RuntimeTable::CosTable, "cos table"},
    {RuntimeTable::SpectrumArray, "spectrum array"},
    {RuntimeTable::WaveformArrayRight, "waveform array + 1"},
    {RuntimeTable::WaveformArray, "waveform array"},
};

// Maps the id that follows a kTableAddress item back to the listing's name. An unknown id gives
// "?", which matches no items text and so makes the row fail.
std::string tableName(uint32_t id) {
  for (const TableName& entry : kTableNames) {
    if (tableId(entry.table) == id) return entry.name;
  }
  return "?";
}

// The items of a template (continuations followed) in the listing's notation.
std::string itemNotation(std::span<const CodeTemplate> records) {
  std::string text;
  // Puts a blank before every token but the first, which the exact text comparison depends on.
  auto add = [&text](const std::string& token) { text += (text.empty() ? "" : " ") + token; };
  // Index of the record being read; it moves on only at a kContinue item, while i counts items
  // within that record.
  std::size_t current = 0;
  for (int i = 0; i < kTemplateItemCount; ++i) {
    const CodeTemplate& record = records[current];
    const uint32_t item = record.items[i];
    // The low byte serves as the label number in the label and jump items further down.
    const std::string n = std::to_string(item & 0xFF);
    if (item == kEnd) break;
    if (item == kContinue) {
      // A continuation with no record left is reported in the text itself, so the comparison fails
      // with a readable reason instead of reading past the span.
      if (++current == records.size()) return text + " <continues past the row>";
      // The loop's increment turns this into 0, so reading goes on with the first item of the next
      // record.
      i = -1;
    } else if (isByteItem(item)) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%02X", item & 0xFF);
      add(buffer);
    } else if (item == kChild0 || item == kChild1 || item == kChild2) {
      // The low bytes of the child items count from 1 while the listing counts from C0, hence the
      // subtraction.
      add("C" + std::to_string((item & 0xFF) - 1));
    } else if (item == kOperandSelf) {
      add("V(self)");
    } else if (item == kOperandChild0) {
      add("V(C0)");
    } else if (item == kOperandChild1) {
      add("V(C1)");
    } else if (item == kOperand8Child0) {
      add("V8(C0)");
    } else if (item == kOperand8Child1) {
      add("V8(C1)");
    } else if (item == kSharedSlot) {
      add("S");
    } else if (item == kTableAddress) {
      // A table address takes up two items, the marker and then the table id. Advancing i here
      // keeps the id from being read as an item of its own.
      add("A(" + tableName(record.items[++i]) + ")");
    } else if (item == kSave) {
      add("SAVE");
    } else if (item == kRestore) {
      add("RESTORE");
    } else if (item == kTempTake) {
      add("T+");
    } else if (item == kTempGive) {
      add("T-");
    } else if ((item & 0xFF00) == 0x0400) {
      // The high byte tells the three label items apart: 0x04 places a label, 0x05 is an 8-bit
      // distance to it and 0x09 a 32-bit one.
      add("L" + n + ":");
    } else if ((item & 0xFF00) == 0x0500) {
      add("r8 L" + n);
    } else if ((item & 0xFF00) == 0x0900) {
      add("r32 L" + n);
    } else {
      // An item this function does not know stays visible as "?0x...", so that the row fails and
      // names the item.
      add("?" + hexNumber(item));
    }
  }
  // Also reached without a kEnd item, when a record's items are used up to the last one.
  return text;
}

// ---------------------------------------------------------------------------------------------
// Disassembly and listing comparison.

struct Instruction {
  // Absolute, counted from the base given to disassemble. expectListing uses it to work out where
  // a label lies.
  uint32_t address;
  std::string mnemonic;
  std::string operands;
};

// Every instruction of `code`; a byte sequence Capstone cannot decode to the end fails.
std::vector<Instruction> disassemble(std::span<const uint8_t> code, uint32_t base) {
  std::vector<Instruction> result;
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
    ADD_FAILURE() << "Capstone does not open";
    return result;
  }
  // The listings are written with the destination first and memory in brackets, which is Intel
  // syntax.
  cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_INTEL);
  cs_insn* insns = nullptr;
  // A count of 0 asks for all instructions. Decoding ends at the first bytes Capstone cannot read,
  // which is no error by itself, so the length is checked separately below.
  const std::size_t count = cs_disasm(handle, code.data(), code.size(), base, 0, &insns);
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Copies the texts into strings, because the Capstone records are released before the result
    // is used.
    result.push_back({static_cast<uint32_t>(insns[i].address), insns[i].mnemonic, insns[i].op_str});
    decoded += insns[i].size;
  }
  // There is an instruction array to release only when something was decoded.
  if (count > 0) cs_free(insns, count);
  cs_close(&handle);
  // The instruction sizes must add up to the whole code. Without this check, undecodable bytes at
  // the end would simply be missing from the result.
  EXPECT_EQ(decoded, code.size()) << "undecodable bytes in " << hexBytes(code);
  return result;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The search goes on behind the inserted text, so a replacement that contains `from` does not
// loop. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One spelling for both sides: lower case, no operand sizes, no blanks, every number as hex,
// no "+0" displacement.
std::string normalise(std::string_view mnemonic, std::string_view operands) {
  // Removing all blanks first makes "dword ptr [edi + 0x48]" and "[EDI+0x48]" comparable; the size
  // words are therefore removed in their joined spelling.
  std::string text;
  for (char c : operands) {
    if (!std::isspace(static_cast<unsigned char>(c))) text += static_cast<char>(std::tolower(c));
  }
  // The order matters: "wordptr" is part of "dwordptr", and removing it first would leave a stray
  // "d". Sizes are dropped on both sides, so a difference in operand size alone is not seen by
  // this comparison.
  for (std::string_view size : {"dwordptr", "wordptr", "byteptr", "dword", "byte"}) replaceAll(text, size, "");
  std::string numbers;
  for (std::size_t i = 0; i < text.size();) {
    // A digit counts only at the start of a word. Digits behind a letter or another digit, as in a
    // label name, are copied unchanged.
    const bool startsNumber = std::isdigit(static_cast<unsigned char>(text[i])) &&
                              (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (!startsNumber) {
      numbers += text[i++];
      continue;
    }
    std::size_t end = 0;
    // Base 0 accepts both spellings, so "16" in a listing and "0x10" from Capstone both end up as
    // "0x10". A decimal number with a leading zero would be read as octal. `end` receives the
    // number of characters used.
    const unsigned long value = std::stoul(text.substr(i), &end, 0);
    numbers += hexNumber(static_cast<uint32_t>(value));
    i += end;
  }
  // Makes the listing's "[EDI+0]" equal to a plain "[edi]". This works only after the numbers have
  // been rewritten, since it looks for "+0x0]".
  replaceAll(numbers, "+0x0]", "]");
  std::string result;
  for (char c : mnemonic) result += static_cast<char>(std::tolower(c));
  // Without operands only the mnemonic is returned, so that "CLD" matches without a trailing
  // blank.
  return numbers.empty() ? result : result + " " + numbers;
}

// An instruction text ("C0; SAVE; C1; RESTORE; ADD EAX, EBX") as the expected instructions and
// the instruction index each label stands before.
struct Listing {
  std::vector<std::pair<std::string, std::string>> instructions;  // mnemonic, operands
  // An index equal to the number of instructions is allowed and means the end of the code, as for
  // a label that closes a text.
  std::map<std::string, std::size_t> labels;
};

struct ListingWords {
  // The order counts where one name is part of another; rowWords puts the longer spelling first.
  std::vector<std::pair<std::string, std::string>> replacements;  // applied in order
  std::string save;     // what SAVE stands for; empty when it emits nothing
  std::string restore;  // the same for RESTORE
};

// Cuts the text at semicolons and puts each piece through the same steps: take off labels,
// translate child code and SAVE or RESTORE, fill in the placeholders, split off the mnemonic.
Listing parseListing(std::string_view text, const ListingWords& words) {
  Listing listing;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    std::string piece = trim(text.substr(0, semicolon));
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // Leading "Ln:" labels.
    while (piece.size() >= 3 && piece[0] == 'L' && std::isdigit(static_cast<unsigned char>(piece[1]))) {
      const std::size_t colon = piece.find(':');
      if (colon == std::string::npos) break;
      // The label gets the index of the next instruction to be added. In "L0: L1: L2: PUSH EDI"
      // the loop gives all three labels the same index.
      listing.labels[piece.substr(0, colon)] = listing.instructions.size();
      piece = trim(std::string_view(piece).substr(colon + 1));
    }
    // A piece made of labels only, such as a closing "L0:", adds no instruction.
    if (piece.empty()) continue;
    // Matches only a piece that is exactly one child name, so the digit is the index into the
    // marker texts: "C1" becomes "STD".
    if (piece == "C0" || piece == "C1" || piece == "C2") piece = kChildMarkerText[piece[1] - '0'];
    if (piece == "SAVE") piece = words.save;
    if (piece == "RESTORE") piece = words.restore;
    // A SAVE or RESTORE that emits nothing has just become empty and must not count as an
    // instruction.
    if (piece.empty()) continue;
    // Runs before the split so that names containing blanks, such as "cos table", are already
    // numbers when the mnemonic is separated.
    for (const auto& [from, to] : words.replacements) replaceAll(piece, from, to);
    // The first blank ends the mnemonic. A piece without one, such as "CLD", is all mnemonic and
    // gets empty operands.
    const std::size_t space = piece.find(' ');
    listing.instructions.emplace_back(piece.substr(0, space),
                                      space == std::string::npos ? "" : trim(piece.substr(space + 1)));
  }
  return listing;
}

// Compares disassembled code with a listing; jumps to "Ln" must reach the instruction the label
// stands before in the text.
void expectListing(std::span<const uint8_t> code, uint32_t base, const Listing& listing) {
  const std::vector<Instruction> actual = disassemble(code, base);
  // Has to stop here on a difference, because the loop below uses one index for both lists.
  ASSERT_EQ(actual.size(), listing.instructions.size()) << "code " << hexBytes(code);
  // A label behind the last instruction has no entry in the list, so its address is the base plus
  // the code length.
  auto addressAt = [&](std::size_t index) {
    return index < actual.size() ? actual[index].address : base + static_cast<uint32_t>(code.size());
  };
  for (std::size_t i = 0; i < actual.size(); ++i) {
    std::string operands = listing.instructions[i].second;
    // Only operands that consist of nothing but a label name are jumps here; other operands are
    // compared as they stand.
    if (auto label = listing.labels.find(operands); label != listing.labels.end()) {
      // Capstone prints jump targets as absolute addresses. In row 0x3005 the marker, MOV, TEST,
      // JE, MOV, SAR and IDIV take 1 + 3 + 2 + 2 + 2 + 3 + 2 = 15 bytes, so at base 0x400000 the
      // operand of "JE L0" has to be 0x40000f.
      operands = hexNumber(addressAt(label->second));
    }
    EXPECT_EQ(normalise(actual[i].mnemonic, actual[i].operands),
              normalise(listing.instructions[i].first, operands))
        << "instruction " << i << " of " << hexBytes(code);
  }
}

// Accepts Call and the range from CallAbs to CallTan. This relies on the enumeration keeping the
// built-in call kinds together between those two.
bool isCallKind(NodeKind kind) {
  const int32_t k = language::toInt(kind);
  return kind == NodeKind::Call || (k >= language::toInt(NodeKind::CallAbs) && k <= language::toInt(NodeKind::CallTan));
}

// Chooses the operand that the key's class asks for. A register variable gets slot 0, displacement
// 68, but the rows with that class read ESI, so this value does not appear in their code.
Operand childOperand(OperandClass operandClass, uint32_t constant, uint8_t slot) {
  switch (operandClass) {
    case OperandClass::Constant: return {Operand::Type::Constant, constant};
    case OperandClass::MemoryVariable: return {Operand::Type::Slot, slot};
    case OperandClass::RegisterVariable: return {Operand::Type::Slot, slotDisplacement(0)};
    default: return {};
  }
}

// The placeholders for one row: markers for child code, operands by the key's classes, and a
// stack save location so that SAVE and RESTORE show as PUSH EAX and POP of the save register.
Invocation rowInvocation(const CodeTemplate& first) {
  // Derives everything from the row's first record, so a new row needs no entry here unless its
  // operands cannot be told from its key.
  Invocation node;
  const NodeKind kind = keyKind(first.key);
  if (kind == NodeKind::Number || kind == NodeKind::FoldedConstant) {
    node.self = {Operand::Type::Constant, kSelfConstant};
  } else if (kind == NodeKind::Variable || kind == NodeKind::RegisterX) {
    node.self = {Operand::Type::Slot, kSelfSlot};
  } else if (isCallKind(kind)) {
    node.self = {Operand::Type::Call, evaluatorAddress(kCallee)};
  }
  // The classes come from the key of the row under test, so the tree has a constant or variable
  // exactly where the template expects to read one.
  node.child0 = childOperand(keyClass0(first.key), kChild0Constant, kChild0Slot);
  node.child1 = childOperand(keyClass1(first.key), kChild1Constant, kChild1Slot);
  // A declaration's child 0 is its variable; the row is found through the class fallback.
  if (kind == NodeKind::Declare) node.child0 = {Operand::Type::Slot, kChild0Slot};
  // Pushing works whichever register the row restores to, and it makes both steps visible as
  // instructions. Rows without a save register have nothing to save and keep kNoRegister.
  node.saveLocation = first.saveRegister == kNoRegister ? kNoRegister : kStack;
  node.sharedDisplacement = kSharedDisplacement;
  node.nextSlot = kFirstFreeSlot;
  return node;
}

ListingWords rowWords(const CodeTemplate& first, const Invocation& node) {
  ListingWords words;
  const bool callOperand = node.self.type == Operand::Type::Call;
  // Both temporaries stand for slot 7, since T- reads back what T+ stored. "waveform array+1" is
  // first respelled with blanks to match the name in kTableNames; otherwise the plain array name
  // would match and leave the "+1" behind.
  words.replacements = {
      {"D(self)", hexNumber(kSelfSlot)},
      {"D(C0)", hexNumber(node.child0.value)},
      {"D(C1)", hexNumber(node.child1.value)},
      {"V8(C1)", hexNumber(kChild1Constant & 0xFF)},
      {"V(self)", hexNumber(callOperand ? evaluatorAddress(kCallee) : kSelfConstant)},
      {"V(C0)", hexNumber(kChild0Constant)},
      {"V(C1)", hexNumber(kChild1Constant)},
      {"T+", hexNumber(slotDisplacement(kFirstFreeSlot))},
      {"T-", hexNumber(slotDisplacement(kFirstFreeSlot))},
      {"+S]", "+" + hexNumber(kSharedDisplacement) + "]"},
      {"waveform array+1", "waveform array + 1"},
  };
  // Keeps the order of kTableNames, where a name that contains another comes first. Were "sin
  // table" replaced first, "asin table" would become an "a" followed by a number.
  for (const TableName& entry : kTableNames) {
    words.replacements.emplace_back(entry.name, hexNumber(runtimeTableAddress(entry.table)));
  }
  // For row 0x9015 the listing becomes STD; PUSH EAX; CLD; POP ECX; SHL EAX, CL. With no save
  // location both words stay empty and parseListing drops them.
  if (node.saveLocation != kNoRegister) {
    words.save = "PUSH EAX";
    words.restore = "POP " + registerName(first.saveRegister);
  }
  return words;
}

// ---------------------------------------------------------------------------------------------
// Node templates.

TEST(TemplateTableTest, RowsHoldTheListedKeysRegistersAndItems) {
  const std::vector<std::span<const CodeTemplate>> rows = nodeTemplates();
  // Stops before the loop when the counts differ, because row i is compared with listing entry i.
  ASSERT_EQ(rows.size(), std::size(kRowTexts));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowText& text = kRowTexts[i];
    SCOPED_TRACE(std::to_string(i) + ": " + hexNumber(text.key) + " " + text.kind);
    const CodeTemplate& first = rows[i][0];
    EXPECT_EQ(first.key, text.key);
    EXPECT_EQ(first.saveRegister, registerList(text.save));
    EXPECT_EQ(first.clobberMask, registerList(text.clobbers));
    // Covers the whole row, continuations included, whereas the key, save register and clobbers
    // are read from the first record only.
    EXPECT_EQ(itemNotation(rows[i]), text.items);
  }
}

TEST(TemplateTableTest, RowsDisassembleToTheirInstructions) {
  const std::vector<std::span<const CodeTemplate>> rows = nodeTemplates();
  ASSERT_EQ(rows.size(), std::size(kRowTexts));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowText& text = kRowTexts[i];
    SCOPED_TRACE(std::to_string(i) + ": " + hexNumber(text.key) + " " + text.kind);
    // The same invocation feeds the emitter and the word list, so both sides agree on the
    // operands. Row 0x3002 has child 1 in slot 5 and gives FC 03 47 58, which has to read as CLD;
    // ADD EAX, [EDI+0x58].
    const Invocation node = rowInvocation(rows[i][0]);
    const std::vector<uint8_t> code = expandAlone(rows[i], node);
    expectListing(code, kCodeBase, parseListing(text.instructions, rowWords(rows[i][0], node)));
  }
}

TEST(TemplateTableTest, KeysComposeKindAndClasses) {
  struct Case {
    NodeKind kind;
    OperandClass child0;
    OperandClass child1;
    uint32_t key;
  };
  constexpr Case kCases[] = {
      {NodeKind::CallSin, OperandClass::General, OperandClass::Absent, 0xB03C},
      {NodeKind::Declare, OperandClass::General, OperandClass::General, 0x901E},
      {NodeKind::FirstArgument, OperandClass::MemoryVariable, OperandClass::Absent, 0xA429},
      {NodeKind::Add, OperandClass::RegisterVariable, OperandClass::General, 0x8802},
      {NodeKind::Number, OperandClass::Absent, OperandClass::Absent, 0xB400},
  };
  // Checks both directions: composing kind and classes gives the key, and taking the key of the
  // row found apart gives the same kind and classes back.
  for (const Case& c : kCases) {
    EXPECT_EQ(templateKey(c.kind, c.child0, c.child1), c.key);
    const std::span<const CodeTemplate> row = rowWithKey(c.key);
    // The lines below read the row's first record, so an empty result has to end the test here.
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(keyKind(row[0].key), c.kind);
    EXPECT_EQ(keyClass0(row[0].key), c.child0);
    EXPECT_EQ(keyClass1(row[0].key), c.child1);
  }
}

// The indexed search answers every 16-bit key, and keys beyond, as a search in table order.
TEST(TemplateTableTest, IndexedSearchFindsTheFirstRecordOfEveryKey) {
  // The plain linear search serves as the reference. It returns the first match, which settles the
  // answer for the key shared by many continuation records.
  auto searchInOrder = [](uint32_t key) -> const CodeTemplate* {
    for (const CodeTemplate& record : templateTable) {
      if ((record.key & kKeyMask) == key) return &record;
    }
    return nullptr;
  };
  int found = 0;
  // No masked key can exceed kKeyMask, so for the 2048 values beyond it the expected answer is
  // null. They show that the index is not read outside its range.
  for (uint32_t key = 0; key <= kKeyMask + 2048; ++key) {
    const CodeTemplate* expected = searchInOrder(key);
    // Compares addresses and not contents, so an equal record at another place in the table would
    // not do.
    ASSERT_EQ(findTemplate(key), expected) << hexNumber(key);
    found += expected != nullptr;
  }
  // The total also shows that the rows' masked keys are distinct: two rows with the same key would
  // be counted once and leave the sum too small.
  EXPECT_EQ(found, kNodeTemplateCount + 1);  // every row, and the continuations' shared key
}

TEST(TemplateTableTest, OnlyTheLongRowsContinue) {
  // Record counts include the first record. A row that grows past one record has to be added here,
  // and rows not listed must have exactly one.
  const std::map<uint32_t, std::size_t> kRecordsOfLongRows = {
      {0xB04D, 2}, {0xB04E, 2}, {0x9017, 2}, {0x901C, 4}};  // theta, rad, [a,b], {a,b}
  for (std::span<const CodeTemplate> row : nodeTemplates()) {
    const auto longRow = kRecordsOfLongRows.find(row[0].key);
    EXPECT_EQ(row.size(), longRow == kRecordsOfLongRows.end() ? 1 : longRow->second)
        << hexNumber(row[0].key);
    // The registers of a long row stand in its first record and apply to the whole row; the
    // continuations must leave theirs empty.
    for (const CodeTemplate& continuation : row.subspan(1)) {
      EXPECT_EQ(continuation.saveRegister, kNoRegister);
      EXPECT_EQ(continuation.clobberMask, kNoRegister);
    }
  }
}

// The exchange of the height load and RESTORE leaves the usual code (save location EBX, RESTORE
// emits nothing) exactly as listed, and keeps a first operand that waits in EDX.
TEST(TemplateTableTest, SourceReadsKeepASavedOperandInEdx) {
  // Only the start of the code is compared, up to the part just behind RESTORE where the order of
  // the loads matters.
  struct Case {
    uint32_t key;
    uint32_t saveLocation;
    const char* codeStart;
  };
  // With EDX as save location, SAVE is 8B D0 (MOV EDX, EAX) and RESTORE is 8B DA (MOV EBX, EDX).
  // RESTORE has to come before 8B 57 30, which loads EDX and would destroy the waiting operand.
  // With EBX the value is already in place and RESTORE emits nothing; with the stack the pair is
  // 50 and 5B.
  constexpr Case kCases[] = {
      {0x9017, kEbx, "FC 8B D8 FD 8B 57 30 8B CB 2B D0"},
      {0x9017, kEdx, "FC 8B D0 FD 8B DA 8B 57 30 8B CB 2B D0"},
      {0x9017, kStack, "FC 50 FD 5B 8B 57 30 8B CB 2B D0"},
      {0x901C, kEbx, "FC 8B D8 FD 8B 4F 10 85 C9 74 49"},
      {0x901C, kEdx, "FC 8B D0 FD 8B DA 8B 4F 10 85 C9 74 49"},
  };
  for (const Case& c : kCases) {
    const std::span<const CodeTemplate> row = rowWithKey(c.key);
    Invocation node = rowInvocation(row[0]);
    // Replaces the stack location that rowInvocation chose; the operands stay as they were.
    node.saveLocation = c.saveLocation;
    const std::string code = hexBytes(expandAlone(row, node));
    EXPECT_EQ(code.substr(0, std::string_view(c.codeStart).size()), c.codeStart)
        << hexNumber(c.key) << " with save location " << hexNumber(c.saveLocation);
  }
}

// ---------------------------------------------------------------------------------------------
// Special templates.

TEST(SpecialTemplatesTest, EachHoldsItsBytes) {
  struct Case {
    SpecialTemplate index;
    const char* bytes;  // expanded at offset 5, where the loop head starts in the row function
  };
  // The loop head depends on its offset: its first six bytes end at 5 + 6 = 11, and five NOPs
  // bring the loop body to offset 16. The zero distance after 0F 8C is the jump back to the loop,
  // which stays unresolved here. StoreShared ends before the displacement byte of its MOV.
  constexpr Case kCases[] = {
      {SpecialTemplate::Start, ""},
      {SpecialTemplate::Return, "C2 04 00"},
      {SpecialTemplate{2}, ""},
      {SpecialTemplate::LoopHead, "53 55 52 56 33 F6 90 90 90 90 90 33 ED"},
      {SpecialTemplate::FirstPixel, "25 FF 00 00 00 8B 5F 00 0B E8 03 F3"},
      {SpecialTemplate::SecondPixel, "8B 5F 00 25 FF 00 00 00 C1 E0 08 03 F3 0B E8"},
      {SpecialTemplate::ThirdPixel, "8B 5F 00 25 FF 00 00 00 C1 E0 10 03 F3 0B E8"},
      {SpecialTemplate::FourthPixel, "8B 5F 00 C1 E0 18 03 F3 0B E8"},
      {SpecialTemplate::LoopEnd, "8B 5F 0C 89 2B 83 C3 04 89 5F 0C 3B 77 04 0F 8C 00 00 00 00 5E 5A 5D 5B"},
      {SpecialTemplate::Prologue, "57 8B 7C 24 08"},
      {SpecialTemplate::Epilogue, "5F"},
      {SpecialTemplate{11}, ""},
      {SpecialTemplate::StoreShared, "89 47"},
  };
  // A new special template does not compile until its bytes are listed here.
  static_assert(std::size(kCases) == kSpecialTemplateCount);
  // Expands at kCodeBase + 5. The base is a multiple of 16, so the padding depends on the 5 alone,
  // the length of the prologue.
  for (const Case& c : kCases) {
    EXPECT_EQ(hexBytes(expandAt(special(c.index), NodeKind::None, {}, kCodeBase + 5)), c.bytes)
        << "special " << toIndex(c.index);
  }
}

// The row function of x+y (x in ESI, y in slot 1), as the compiler makes it, read back by
// Capstone: the specials around four copies of the statement (its bytes are the compiler
// tests' business).
TEST(SpecialTemplatesTest, RowFunctionOfXPlusYDisassemblesToItsListing) {
  StatementProgram program;
  ASSERT_TRUE(program.compileDefault("x+y"));
  // A view of the program's own memory and not a copy, so `program` has to stay alive until the
  // comparison is done.
  const std::span<const uint8_t> code(program.code->base(), program.code->size());
  // The real address of the code, needed so that the target printed for JL equals the address
  // worked out for L1.
  const uint32_t base = program.code->address();

  // The statement once, as it stands before each of the four pixel parts. Slot 1 is displacement
  // 68 + 4 = 0x48.
  const std::string pixel = "MOV EAX, ESI; ADD EAX, [EDI+0x48]; ";
  // EBP collects four pixels, lowest byte first: the values 1, 2, 3 and 4 are stored as
  // 0x04030201. The first three are masked to a byte, while the fourth needs no mask because the
  // shift by 24 drops its upper bits. ESI advances after each pixel. After PUSH EDI the argument
  // lies at [ESP+8], and RET 4 removes it.
  const std::string listing =
      "PUSH EDI; MOV EDI, [ESP+8]; PUSH EBX; PUSH EBP; PUSH EDX; PUSH ESI; XOR ESI, ESI; "
      "NOP; NOP; NOP; NOP; NOP; L1: XOR EBP, EBP; " +
      pixel + "AND EAX, 0xFF; MOV EBX, [EDI+0]; OR EBP, EAX; ADD ESI, EBX; " +
      pixel + "MOV EBX, [EDI+0]; AND EAX, 0xFF; SHL EAX, 8; ADD ESI, EBX; OR EBP, EAX; " +
      pixel + "MOV EBX, [EDI+0]; AND EAX, 0xFF; SHL EAX, 16; ADD ESI, EBX; OR EBP, EAX; " +
      pixel + "MOV EBX, [EDI+0]; SHL EAX, 24; ADD ESI, EBX; OR EBP, EAX; " +
      "MOV EBX, [EDI+12]; MOV [EBX], EBP; ADD EBX, 4; MOV [EDI+12], EBX; CMP ESI, [EDI+4]; "
      "JL L1; POP ESI; POP EDX; POP EBP; POP EBX; POP EDI; RET 4";
  // No words are needed, because this text has neither placeholders nor SAVE or RESTORE.
  expectListing(code, base, parseListing(listing, {}));
}

// ---------------------------------------------------------------------------------------------
// Run-time table addresses.

TEST(RuntimeTablesTest, AddressesAreThoseOfTheProcessTables) {
  // The two builds have different sources for their addresses, so just one half of the test runs
  // in either of them.
  if (!kIa32CodeRuns) {
    // The reference bytes of a 64-bit build name a fixed notional map, the same in every run.
    for (int i = 0; i < kRuntimeTableCount; ++i) {
      const auto table = static_cast<RuntimeTable>(i);
      // The right channel has no area of its own in the map. It is the left address plus 1,
      // because the two channels alternate byte by byte and the templates read [EAX*2+address].
      const uint32_t expected = table == RuntimeTable::WaveformArrayRight
                                    ? runtimeTableAddress(RuntimeTable::WaveformArray) + 1
                                    : kReferenceTableBase + kReferenceTableSpacing * static_cast<uint32_t>(i);
      EXPECT_EQ(runtimeTableAddress(table), expected) << i;
    }
    for (int builtin = 0; builtin < language::kBuiltinCount; ++builtin) {
      EXPECT_EQ(evaluatorAddress(builtin), kReferenceEvaluatorBase + kReferenceEvaluatorSpacing * builtin);
      // evaluatorAt has to undo evaluatorAddress, so that an address found in reference code leads
      // back to its built-in.
      EXPECT_EQ(evaluatorAt(evaluatorAddress(builtin)), builtin);
    }
    return;
  }
  const language::LookupTables& tables = language::lookupTables();
  const signals::SoundArrays& sound = signals::soundArrays();
  // Narrowing to 32 bits loses nothing here, since this part runs only where IA-32 code can run
  // and pointers have that size.
  auto address = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  // The expected addresses are taken from the live objects, so this fails if an entry names the
  // wrong member or a copy of the tables.
  const std::pair<RuntimeTable, uint32_t> kCases[] = {
      {RuntimeTable::SinTable, address(&tables.sine[0])},
      {RuntimeTable::CosTable, address(&tables.cosine[0])},
      {RuntimeTable::AsinTable, address(&tables.asin[0])},
      {RuntimeTable::AcosTable, address(&tables.acos[0])},
      {RuntimeTable::AtanTable, address(&tables.atan[0])},
      {RuntimeTable::DsinTable, address(&tables.dsin[0])},
      {RuntimeTable::DecayTable, address(&tables.decay[0])},
      {RuntimeTable::Decay2Table, address(&tables.decay2[0])},
      {RuntimeTable::Decay3Table, address(&tables.decay3[0])},
      {RuntimeTable::ExpTable, address(&tables.exp[0])},
      {RuntimeTable::SpectrumArray, address(&sound.spectrum[0])},
      {RuntimeTable::WaveformArray, address(&sound.waveform[0][0])},
      {RuntimeTable::WaveformArrayRight, address(&sound.waveform[0][0]) + 1},
  };
  // A table added to RuntimeTable has to be added to this list as well before the test compiles.
  static_assert(std::size(kCases) == kRuntimeTableCount);
  for (const auto& [table, expected] : kCases) {
    EXPECT_EQ(runtimeTableAddress(table), expected) << tableId(table);
  }
}

}  // namespace
}  // namespace zarno::codegen
