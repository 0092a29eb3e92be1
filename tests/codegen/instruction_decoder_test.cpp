// The decoder is checked three ways: exact text for every instruction form the code templates
// emit (and a spread of other integer forms), instruction lengths against Capstone as an
// independent decoder, and the listing lines built on it.

#include "codegen/instruction_decoder.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zarno::codegen {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 0x08050000;      // address of every table case's first byte
constexpr uint32_t kRandEntry = 0x08060000;  // where the test's `rand` evaluator "lives"

// The slots the test's statement uses: x, y and a in slots 0 to 2, v in slot 15 (wrapped to a
// negative displacement); slot s has the displacement byte (68 + 4s) AND 0xFF.
const char* slotName(int8_t displacement) {
  struct Slot { int slot; const char* name; };
  constexpr Slot kSlots[] = {{0, "x"}, {1, "y"}, {2, "a"}, {15, "v"}};
  for (const Slot& s : kSlots) {
    if (static_cast<int8_t>((68 + 4 * s.slot) & 0xFF) == displacement) return s.name;
  }
  return nullptr;
}

const ListingNames kNames = {
    slotName, [](uint32_t address) -> const char* { return address == kRandEntry ? "rand" : nullptr; }};

struct Case {
  Bytes bytes;
  const char* text;
};

// Every instruction form of the row-function and node templates, with the text the listing shows.
const std::vector<Case> kTemplateCases = {
    // Row function around the expression.
    {{0x57}, "PUSH    EDI"},
    {{0x8B, 0x7C, 0x24, 0x08}, "MOV     EDI,[ESP+08]"},
    {{0x53}, "PUSH    EBX"},
    {{0x55}, "PUSH    EBP"},
    {{0x52}, "PUSH    EDX"},
    {{0x56}, "PUSH    ESI"},
    {{0x33, 0xF6}, "XOR     ESI,ESI"},
    {{0x90}, "NOP     "},
    {{0x33, 0xED}, "XOR     EBP,EBP"},
    {{0x25, 0xFF, 0x00, 0x00, 0x00}, "AND     EAX,  ff"},
    {{0x8B, 0x5F, 0x00}, "MOV     EBX,[EDI+00]"},
    {{0x0B, 0xE8}, "OR      EBP,EAX"},
    {{0x03, 0xF3}, "ADD     ESI,EBX"},
    {{0xC1, 0xE0, 0x08}, "SHL     EAX,   8"},
    {{0xC1, 0xE0, 0x18}, "SHL     EAX,  18"},
    {{0x8B, 0x5F, 0x0C}, "MOV     EBX,[EDI+0c]"},
    {{0x89, 0x2B}, "MOV     [EBX],EBP"},
    {{0x83, 0xC3, 0x04}, "ADD     EBX,   4"},
    {{0x89, 0x5F, 0x0C}, "MOV     [EDI+0c],EBX"},
    {{0x3B, 0x77, 0x04}, "CMP     ESI,[EDI+04]"},
    {{0x0F, 0x8C, 0xA2, 0xFF, 0xFF, 0xFF}, "JL      804ffa8"},
    {{0x5E}, "POP     ESI"},
    {{0x5A}, "POP     EDX"},
    {{0x5D}, "POP     EBP"},
    {{0x5B}, "POP     EBX"},
    {{0x5F}, "POP     EDI"},
    {{0xC2, 0x04, 0x00}, "RET        4"},
    {{0x89, 0x47, 0x4C}, "MOV     [EDI+4c],EAX (a)"},  // store of a shared value
    {{0x8B, 0xD8}, "MOV     EBX,EAX"},                 // `move` between registers
    {{0x50}, "PUSH    EAX"},
    {{0x58}, "POP     EAX"},
    // Operands and arithmetic.
    {{0xB8, 0x07, 0x00, 0x00, 0x00}, "MOV     EAX,   7"},
    {{0xB8, 0xF9, 0xFF, 0xFF, 0xFF}, "MOV     EAX,fffffff9"},
    {{0x8B, 0x47, 0x48}, "MOV     EAX,[EDI+48] (y)"},
    {{0x8B, 0xC6}, "MOV     EAX,ESI"},
    {{0x05, 0x01, 0x00, 0x00, 0x00}, "ADD     EAX,   1"},
    {{0x03, 0x47, 0x48}, "ADD     EAX,[EDI+48] (y)"},
    {{0x03, 0xC3}, "ADD     EAX,EBX"},
    {{0x03, 0xC6}, "ADD     EAX,ESI"},
    {{0x2D, 0x05, 0x00, 0x00, 0x00}, "SUB     EAX,   5"},
    {{0x2B, 0x47, 0x44}, "SUB     EAX,[EDI+44] (x)"},
    {{0xF7, 0xD8}, "NEG     EAX"},
    {{0x2B, 0xC3}, "SUB     EAX,EBX"},
    {{0x2B, 0xC6}, "SUB     EAX,ESI"},
    {{0xF7, 0x67, 0x48}, "MUL     DWORD PTR [EDI+48] (y)"},
    {{0xBB, 0x07, 0x00, 0x00, 0x00}, "MOV     EBX,   7"},
    {{0xF7, 0xEB}, "IMUL    EBX"},
    {{0xF7, 0xE6}, "MUL     ESI"},
    {{0x03, 0xC0}, "ADD     EAX,EAX"},
    {{0x8D, 0x04, 0x40}, "LEA     EAX,[EAX+EAX*2]"},
    {{0x8D, 0x04, 0x85, 0x00, 0x00, 0x00, 0x00}, "LEA     EAX,[EAX*4+0]"},
    {{0x8D, 0x04, 0x80}, "LEA     EAX,[EAX+EAX*4]"},
    {{0x8D, 0x04, 0xC5, 0x00, 0x00, 0x00, 0x00}, "LEA     EAX,[EAX*8+0]"},
    {{0x8D, 0x04, 0xC0}, "LEA     EAX,[EAX+EAX*8]"},
    {{0x8B, 0x4F, 0x48}, "MOV     ECX,[EDI+48] (y)"},
    {{0x85, 0xC9}, "TEST    ECX,ECX"},
    {{0x74, 0x07}, "JE      8050009"},
    {{0x8B, 0xD0}, "MOV     EDX,EAX"},
    {{0xC1, 0xFA, 0x1F}, "SAR     EDX,  1f"},
    {{0xF7, 0xF9}, "IDIV    ECX"},
    {{0xB9, 0x03, 0x00, 0x00, 0x00}, "MOV     ECX,   3"},
    {{0x8B, 0xC8}, "MOV     ECX,EAX"},
    {{0xC1, 0xF8, 0x01}, "SAR     EAX,   1"},
    {{0x8B, 0xC2}, "MOV     EAX,EDX"},
    {{0x3B, 0xD8}, "CMP     EBX,EAX"},
    {{0x0F, 0x9C, 0xC0}, "SETL    AL"},
    {{0x0F, 0x9F, 0xC0}, "SETG    AL"},
    {{0x0F, 0x94, 0xC0}, "SETE    AL"},
    {{0x0F, 0x9E, 0xC0}, "SETLE   AL"},
    {{0x0F, 0x9D, 0xC0}, "SETGE   AL"},
    {{0x0F, 0x95, 0xC0}, "SETNE   AL"},
    {{0x0B, 0xC0}, "OR      EAX,EAX"},
    {{0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, "JE      8050016"},
    {{0x0F, 0x85, 0xF0, 0xFF, 0xFF, 0xFF}, "JNE     804fff6"},
    {{0x21, 0xD8}, "AND     EAX,EBX"},
    {{0x0B, 0xC3}, "OR      EAX,EBX"},
    {{0x33, 0xC3}, "XOR     EAX,EBX"},
    {{0x1B, 0xC0}, "SBB     EAX,EAX"},
    {{0x40}, "INC     EAX"},
    {{0xF7, 0xD0}, "NOT     EAX"},
    {{0xD3, 0xE0}, "SHL     EAX,CL"},
    {{0xD3, 0xE8}, "SHR     EAX,CL"},
    {{0xC1, 0xE8, 0x03}, "SHR     EAX,   3"},
    {{0x85, 0xC0}, "TEST    EAX,EAX"},
    {{0xE9, 0x00, 0x01, 0x00, 0x00}, "JMP     8050105"},
    // Calls and inline built-ins.
    {{0xE8, 0xFB, 0xFF, 0x00, 0x00}, "CALL    8060000 (rand)"},
    {{0xE8, 0x00, 0x00, 0x00, 0x00}, "CALL    8050005"},
    {{0x8B, 0x47, 0x3C}, "MOV     EAX,[EDI+3c]"},
    {{0xF7, 0xC1, 0x00, 0xFF, 0xFF, 0xFF}, "TEST    ECX,ffffff00"},
    {{0x75, 0x12}, "JNE     8050014"},
    {{0x03, 0xC1}, "ADD     EAX,ECX"},
    {{0xF7, 0xC2, 0x00, 0xFF, 0xFF, 0xFF}, "TEST    EDX,ffffff00"},
    {{0xC1, 0xE2, 0x08}, "SHL     EDX,   8"},
    {{0x03, 0xD0}, "ADD     EDX,EAX"},
    {{0x33, 0xC0}, "XOR     EAX,EAX"},
    {{0x8A, 0x02}, "MOV     AL,[EDX]"},
    {{0xEB, 0x04}, "JMP     8050006"},
    {{0x33, 0xD2}, "XOR     EDX,EDX"},
    {{0x8B, 0x4F, 0x4C}, "MOV     ECX,[EDI+4c] (a)"},
    {{0x8B, 0xCE}, "MOV     ECX,ESI"},
    {{0x89, 0x47, 0x50}, "MOV     [EDI+50],EAX"},  // a frame temporary: no variable there
    {{0x8B, 0x4F, 0x80}, "MOV     ECX,[EDI-80] (v)"},
    {{0x8B, 0x57, 0x48}, "MOV     EDX,[EDI+48] (y)"},
    {{0xBA, 0x02, 0x00, 0x00, 0x00}, "MOV     EDX,   2"},
    {{0x8B, 0xD6}, "MOV     EDX,ESI"},
    // Source and previous pixel.
    {{0x8B, 0x57, 0x30}, "MOV     EDX,[EDI+30]"},
    {{0x8B, 0xCB}, "MOV     ECX,EBX"},
    {{0x2B, 0xD0}, "SUB     EDX,EAX"},
    {{0xB8, 0x00, 0x00, 0x00, 0x00}, "MOV     EAX,   0"},
    {{0x76, 0x20}, "JBE     8050022"},
    {{0x4A}, "DEC     EDX"},
    {{0x03, 0x4F, 0x28}, "ADD     ECX,[EDI+28]"},
    {{0x3B, 0x5F, 0x2C}, "CMP     EBX,[EDI+2c]"},
    {{0x73, 0x0E}, "JAE     8050010"},
    {{0x8B, 0x47, 0x34}, "MOV     EAX,[EDI+34]"},
    {{0xF7, 0xE2}, "MUL     EDX"},
    {{0x03, 0xC8}, "ADD     ECX,EAX"},
    {{0x8A, 0x01}, "MOV     AL,[ECX]"},
    {{0x83, 0x7F, 0x40, 0x00}, "CMP     DWORD PTR [EDI+40],   0"},
    {{0x3B, 0x57, 0x08}, "CMP     EDX,[EDI+08]"},
    {{0x03, 0x47, 0x00}, "ADD     EAX,[EDI+00]"},
    {{0x99}, "CDQ     "},
    {{0x8B, 0x57, 0x14}, "MOV     EDX,[EDI+14]"},
    {{0x8B, 0xC3}, "MOV     EAX,EBX"},
    {{0x83, 0xE8, 0x01}, "SUB     EAX,   1"},
    {{0xF7, 0xFB}, "IDIV    EBX"},
    {{0x03, 0x47, 0x10}, "ADD     EAX,[EDI+10]"},
    {{0x03, 0xC2}, "ADD     EAX,EDX"},
    // abs, peg, saw, tri and the table built-ins.
    {{0x33, 0xC2}, "XOR     EAX,EDX"},
    {{0x2B, 0xC2}, "SUB     EAX,EDX"},
    {{0x8A, 0x80, 0x00, 0x10, 0x07, 0x08}, "MOV     AL,[EAX+8071000]"},
    {{0x8A, 0x80, 0x00, 0x10, 0xF0, 0xF7}, "MOV     AL,[EAX+f7f01000]"},
    {{0x7D, 0x04}, "JGE     8050006"},
    {{0x3D, 0xFF, 0x00, 0x00, 0x00}, "CMP     EAX,  ff"},
    {{0x7E, 0x05}, "JLE     8050007"},
    {{0xB8, 0xFF, 0x00, 0x00, 0x00}, "MOV     EAX,  ff"},
    {{0xD1, 0xE0}, "SHL     EAX,1"},
    {{0xD0, 0xE0}, "SHL     AL,1"},
    {{0xF6, 0xD0}, "NOT     AL"},
    {{0x8A, 0x04, 0x45, 0x00, 0x20, 0x07, 0x08}, "MOV     AL,[EAX*2+8072000]"},
    {{0x8A, 0x04, 0x45, 0x01, 0x20, 0x07, 0x08}, "MOV     AL,[EAX*2+8072001]"},
    {{0x8B, 0x04, 0x85, 0x00, 0x30, 0x07, 0x08}, "MOV     EAX,[EAX*4+8073000]"},
    {{0x8A, 0x9B, 0x00, 0x10, 0x07, 0x08}, "MOV     BL,[EBX+8071000]"},
    {{0x43}, "INC     EBX"},
    {{0x8A, 0xA0, 0x00, 0x10, 0x07, 0x08}, "MOV     AH,[EAX+8071000]"},
};

// Other integer forms: operand size, segments, prefixes, groups, the 0F map and a few x87 ones.
const std::vector<Case> kGeneralCases = {
    {{0x66, 0x01, 0xC0}, "ADD     AX,AX"},
    {{0x66, 0x05, 0x34, 0x12}, "ADD     AX,1234"},
    {{0x66, 0x83, 0xC3, 0xFC}, "ADD     BX,fffc"},
    {{0x6A, 0xFC}, "PUSH    fffffffc"},
    {{0x66, 0xC7, 0x00, 0x34, 0x12}, "MOV     WORD PTR [EAX],1234"},
    {{0xC6, 0x00, 0x05}, "MOV     BYTE PTR [EAX],   5"},
    {{0xC7, 0x05, 0x78, 0x56, 0x34, 0x12, 0x2A, 0x00, 0x00, 0x00}, "MOV     DWORD PTR [12345678],  2a"},
    {{0x88, 0x04, 0x24}, "MOV     [ESP],AL"},
    {{0x8B, 0x04, 0x0E}, "MOV     EAX,[ESI+ECX*1]"},
    {{0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, "MOV     EAX,[ESP+100]"},
    {{0x8B, 0x45, 0xFC}, "MOV     EAX,[EBP-04]"},
    {{0x8B, 0x44, 0x27, 0x48}, "MOV     EAX,[EDI+48] (y)"},  // the same slot through a SIB byte
    {{0x8B, 0x44, 0x0F, 0x48}, "MOV     EAX,[EDI+ECX*1+48]"},  // indexed: not a slot
    {{0x8B, 0x87, 0x48, 0x00, 0x00, 0x00}, "MOV     EAX,[EDI+48]"},  // 32-bit displacement
    {{0x8B, 0x05, 0x00, 0x10, 0xF0, 0xF7}, "MOV     EAX,[f7f01000]"},
    {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, "MOV     EAX,FS:[0]"},
    {{0x2E, 0x8B, 0x44, 0x8E, 0x10}, "MOV     EAX,CS:[ESI+ECX*4+10]"},
    {{0x26, 0xFE, 0x00}, "INC     BYTE PTR ES:[EAX]"},
    {{0x67, 0x8B, 0x42, 0x04}, "MOV     EAX,[BP+SI+04]"},
    {{0x67, 0x8B, 0x06, 0x34, 0x12}, "MOV     EAX,[1234]"},
    {{0x67, 0x8B, 0x82, 0x34, 0x12}, "MOV     EAX,[BP+SI+1234]"},
    {{0xF0, 0x01, 0x00}, "LOCK ADD     [EAX],EAX"},
    {{0xF0, 0x0F, 0xC7, 0x0F}, "LOCK CMPXCHG8B QWORD PTR [EDI]"},
    {{0xF3, 0xA4}, "REPE MOVSB   "},
    {{0xF2, 0xAE}, "REPNE SCASB   "},
    {{0x66, 0xA5}, "MOVSW   "},
    {{0xF3, 0x90}, "PAUSE   "},
    {{0xF3, 0x0F, 0xB8, 0xC1}, "POPCNT  EAX,ECX"},
    {{0x98}, "CWDE    "},
    {{0x66, 0x98}, "CBW     "},
    {{0x66, 0xE8, 0xFD, 0xFF}, "CALL       1"},  // 16-bit operand size: IP wraps at 64 KiB
    {{0xE2, 0xFE}, "LOOP    8050000"},
    {{0x67, 0xE3, 0x10}, "JCXZ    8050013"},
    {{0x0F, 0xB6, 0x47, 0x48}, "MOVZX   EAX,BYTE PTR [EDI+48] (y)"},
    {{0x0F, 0xBF, 0xC1}, "MOVSX   EAX,CX"},
    {{0x0F, 0xAF, 0xC3}, "IMUL    EAX,EBX"},
    {{0x6B, 0xC0, 0xFC}, "IMUL    EAX,EAX,fffffffc"},
    {{0x69, 0xC0, 0x10, 0x27, 0x00, 0x00}, "IMUL    EAX,EAX,2710"},
    {{0x0F, 0x44, 0xC1}, "CMOVE   EAX,ECX"},
    {{0x0F, 0xBA, 0xE0, 0x03}, "BT      EAX,   3"},
    {{0x0F, 0xAB, 0x08}, "BTS     [EAX],ECX"},
    {{0x0F, 0xC8}, "BSWAP   EAX"},
    {{0x0F, 0xA5, 0xD0}, "SHLD    EAX,EDX,CL"},
    {{0xD3, 0x20}, "SHL     DWORD PTR [EAX],CL"},
    {{0xD0, 0xF8}, "SAR     AL,1"},
    {{0xF6, 0xF1}, "DIV     CL"},
    {{0xF7, 0x60, 0x04}, "MUL     DWORD PTR [EAX+04]"},
    {{0xFF, 0x15, 0x00, 0x10, 0xF0, 0xF7}, "CALL    DWORD PTR [f7f01000]"},
    {{0xFF, 0x1D, 0x00, 0x10, 0xF0, 0xF7}, "CALL    FWORD PTR [f7f01000]"},
    {{0xFF, 0xE0}, "JMP     EAX"},
    {{0xFF, 0x74, 0x24, 0x04}, "PUSH    DWORD PTR [ESP+04]"},
    {{0x8F, 0x00}, "POP     DWORD PTR [EAX]"},
    {{0x8C, 0xD8}, "MOV     EAX,DS"},
    {{0x8C, 0x00}, "MOV     WORD PTR [EAX],ES"},
    {{0x8E, 0xC0}, "MOV     ES,AX"},
    {{0x0F, 0x20, 0xC0}, "MOV     EAX,CR0"},
    {{0x0F, 0x23, 0xF8}, "MOV     DR7,EAX"},
    {{0x0F, 0x26, 0xD8}, "MOV     TR3,EAX"},
    {{0x62, 0x00}, "BOUND   EAX,QWORD PTR [EAX]"},
    {{0xC4, 0x00}, "LES     EAX,FWORD PTR [EAX]"},
    {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x23, 0x01}, "JMP     123:12345678"},
    {{0xC8, 0x10, 0x00, 0x02}, "ENTER     10,   2"},
    {{0xCD, 0x80}, "INT       80"},
    {{0xEC}, "IN      AL,DX"},
    {{0xE6, 0x60}, "OUT       60,AL"},
    {{0x0F, 0xAE, 0xE8}, "LFENCE  "},
    {{0xDD, 0x45, 0xF8}, "FLD     QWORD PTR [EBP-08]"},
    {{0xD9, 0x38}, "FNSTCW  WORD PTR [EAX]"},
    {{0xD8, 0xC1}, "FADD    ST(0),ST(1)"},
    {{0xDE, 0xC9}, "FMULP   ST(1),ST(0)"},
    {{0xD9, 0xE8}, "FLD1    "},
    {{0xDF, 0xE0}, "FNSTSW  AX"},
};

DecodedInstruction decodeAtBase(const Bytes& bytes) { return decodeInstruction(bytes, kBase, kNames); }

void expectDecodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const DecodedInstruction decoded = decodeAtBase(c.bytes);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.length, static_cast<int>(c.bytes.size())) << c.text;
    EXPECT_TRUE(decoded.known) << c.text;
  }
}

TEST(InstructionDecoderTest, TemplateInstructionsPrintInListingForm) { expectDecodes(kTemplateCases); }

TEST(InstructionDecoderTest, GeneralIntegerInstructionsPrintInListingForm) {
  expectDecodes(kGeneralCases);
}

TEST(InstructionDecoderTest, NamesAreLeftOutWithoutCallbacks) {
  EXPECT_EQ(decodeInstruction(Bytes{0x8B, 0x47, 0x48}, kBase).text, "MOV     EAX,[EDI+48]");
  EXPECT_EQ(decodeInstruction(Bytes{0xE8, 0xFB, 0xFF, 0x00, 0x00}, kBase).text, "CALL    8060000");
}

TEST(InstructionDecoderTest, BytesThatFormNoInstructionAreData) {
  struct DataCase {
    Bytes bytes;
    const char* text;
    int length;
  };
  const std::vector<DataCase> cases = {
      {{0x0F, 0x38, 0x00, 0xC0}, "DB      0f", 1},  // outside the decoded set: resume at the next byte
      {{0xF0, 0x90}, "DB      f0", 1},              // LOCK on an instruction that cannot take it
      {{0xF0, 0x01, 0xC0}, "DB      f0", 1},        // LOCK needs a memory destination
      {{0x8F, 0xC8}, "DB      8f", 1},              // 8F /1
      {{0xFF, 0xFF}, "DB      ff", 1},              // FF /7
      {{0x8D, 0xC0}, "DB      8d", 1},              // LEA of a register
      {{0x8C, 0xF0}, "DB      8c", 1},              // no segment register 6
      {{0xD9, 0xD1}, "DB      d9", 1},
      {{0xE8, 0x00, 0x00}, "DB      e8, 00, 00", 3},  // cut off by the end of the code
      {{0x0F}, "DB      0f", 1},
      {{0x66, 0x66}, "DB      66, 66", 2},
      {{0x8B, 0x84, 0x24, 0x00}, "DB      8b, 84, 24, 00", 4},
  };
  for (const DataCase& c : cases) {
    const DecodedInstruction decoded = decodeAtBase(c.bytes);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.length, c.length) << c.text;
    EXPECT_FALSE(decoded.known) << c.text;
  }
  // Sixteen bytes of prefixes and a NOP exceed the longest instruction; 14 and a NOP do not.
  Bytes longRun(15, 0x66);
  longRun.push_back(0x90);
  EXPECT_EQ(decodeAtBase(longRun).text, "DB      66");
  EXPECT_EQ(decodeAtBase(longRun).length, 1);
  const Bytes fifteen(longRun.begin() + 1, longRun.end());
  EXPECT_EQ(decodeAtBase(fifteen).text, "NOP     ");
  EXPECT_EQ(decodeAtBase(fifteen).length, 15);
}

// A cut-off read never looks past the span: decoding a prefix of a byte string gives the whole
// string's instruction when it fits, and otherwise data covering no more than the prefix.
TEST(InstructionDecoderTest, DecodingStaysInsideTheSpan) {
  std::mt19937 random(4711);
  for (int n = 0; n < 20000; ++n) {
    uint8_t buffer[16];
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    const DecodedInstruction whole = decodeInstruction(buffer, kBase, kNames);
    for (size_t size = 1; size <= 16; ++size) {
      const DecodedInstruction part =
          decodeInstruction(std::span<const uint8_t>(buffer, size), kBase, kNames);
      ASSERT_GE(part.length, 1);
      ASSERT_LE(part.length, static_cast<int>(size));
      if (whole.known && whole.length <= static_cast<int>(size)) {
        ASSERT_EQ(part.text, whole.text);
        ASSERT_EQ(part.length, whole.length);
      } else {
        ASSERT_FALSE(part.known) << part.text;
        if (whole.known) {
          ASSERT_EQ(part.length, static_cast<int>(size)) << whole.text;
        }
      }
    }
  }
}

class Capstone {
 public:
  Capstone() { valid_ = cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) == CS_ERR_OK; }
  ~Capstone() {
    if (valid_) cs_close(&handle_);
  }
  Capstone(const Capstone&) = delete;
  Capstone& operator=(const Capstone&) = delete;

  bool valid() const { return valid_; }

  // Length and lower-case mnemonic of the first instruction; length 0 when Capstone rejects it.
  struct Result {
    int length = 0;
    std::string mnemonic;
  };
  Result decode(std::span<const uint8_t> bytes, uint32_t address) {
    cs_insn* insn = nullptr;
    Result result;
    if (cs_disasm(handle_, bytes.data(), bytes.size(), address, 1, &insn) == 1) {
      result.length = insn->size;
      result.mnemonic = insn->mnemonic;
      cs_free(insn, 1);
    }
    return result;
  }

 private:
  csh handle_ = 0;
  bool valid_ = false;
};

// Where Capstone 4 is wrong about plain integer code, the comparison skips the instruction:
// it does not know MOV to and from the test registers (0F 24, 0F 26), and it rejects a moffs MOV
// (A0 to A3) that carries both an operand-size prefix and F2/F3.
bool capstoneMisjudges(std::span<const uint8_t> bytes) {
  bool operand16 = false;
  bool repeat = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0x66) { operand16 = true; continue; }
    if (b == 0xF2 || b == 0xF3) { repeat = true; continue; }
    const bool otherPrefix = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 ||
                             b == 0x65 || b == 0x67 || b == 0xF0;
    if (otherPrefix) continue;
    if (b == 0x0F) return i + 1 < bytes.size() && (bytes[i + 1] == 0x24 || bytes[i + 1] == 0x26);
    return b >= 0xA0 && b <= 0xA3 && operand16 && repeat;
  }
  return false;
}

// Upper-case mnemonic of our text, after LOCK/REPNE/REPE.
std::string mnemonicOf(const std::string& text) {
  std::string rest = text;
  for (const char* prefix : {"LOCK ", "REPNE ", "REPE "}) {
    const std::string p = prefix;
    if (rest.compare(0, p.size(), p) == 0) rest.erase(0, p.size());
  }
  return rest.substr(0, rest.find(' '));
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(InstructionDecoderTest, LengthsAgreeWithCapstoneOnTableCases) {
  Capstone capstone;
  ASSERT_TRUE(capstone.valid());
  for (const std::vector<Case>* cases : {&kTemplateCases, &kGeneralCases}) {
    for (const Case& c : *cases) {
      if (capstoneMisjudges(c.bytes)) continue;
      EXPECT_EQ(capstone.decode(c.bytes, kBase).length, static_cast<int>(c.bytes.size())) << c.text;
    }
  }
}

TEST(InstructionDecoderTest, MnemonicsAgreeWithCapstoneOnTemplateInstructions) {
  Capstone capstone;
  ASSERT_TRUE(capstone.valid());
  for (const Case& c : kTemplateCases) {
    EXPECT_EQ(lowerCase(mnemonicOf(c.text)), capstone.decode(c.bytes, kBase).mnemonic) << c.text;
  }
}

// The rule: every instruction we decode (not DB) is one instruction of the same length for
// Capstone. Where we write DB, Capstone may decode something (SSE, MMX, VEX, undocumented x87
// aliases are data to us), and DB of one byte simply moves the comparison to the next byte.
TEST(InstructionDecoderTest, LengthsAgreeWithCapstoneOnRandomBytes) {
  Capstone capstone;
  ASSERT_TRUE(capstone.valid());
  std::mt19937 random(20240611);
  int mismatches = 0;
  int compared = 0;
  for (int n = 0; n < 200000 && mismatches < 10; ++n) {
    uint8_t buffer[16];
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    for (size_t offset = 0; offset < sizeof buffer;) {
      const std::span<const uint8_t> rest(buffer + offset, sizeof buffer - offset);
      const uint32_t address = kBase + static_cast<uint32_t>(offset);
      const DecodedInstruction ours = decodeInstruction(rest, address, kNames);
      if (ours.known && !capstoneMisjudges(rest)) {
        ++compared;
        const int theirs = capstone.decode(rest, address).length;
        if (theirs != ours.length) {
          ++mismatches;
          std::string hex;
          char digits[4];
          for (uint8_t b : rest) {
            std::snprintf(digits, sizeof digits, " %02x", b);
            hex += digits;
          }
          ADD_FAILURE() << ours.text << ": ours " << ours.length << ", Capstone " << theirs
                        << ", bytes" << hex;
        }
      }
      offset += static_cast<size_t>(ours.length);
    }
  }
  EXPECT_GT(compared, 1000000);  // the random strings really exercise the decoder
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The row function of `x+y` (x in slot 0, y in slot 1), as the code generator emits it.
const Bytes kXPlusY = {
    0x57, 0x8B, 0x7C, 0x24, 0x08, 0x53, 0x55, 0x52, 0x56, 0x33, 0xF6, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x33, 0xED, 0x8B, 0xC6, 0x03, 0x47, 0x48, 0x25, 0xFF, 0x00, 0x00, 0x00, 0x8B, 0x5F, 0x00, 0x0B,
    0xE8, 0x03, 0xF3, 0x8B, 0xC6, 0x03, 0x47, 0x48, 0x8B, 0x5F, 0x00, 0x25, 0xFF, 0x00, 0x00, 0x00,
    0xC1, 0xE0, 0x08, 0x03, 0xF3, 0x0B, 0xE8, 0x8B, 0xC6, 0x03, 0x47, 0x48, 0x8B, 0x5F, 0x00, 0x25,
    0xFF, 0x00, 0x00, 0x00, 0xC1, 0xE0, 0x10, 0x03, 0xF3, 0x0B, 0xE8, 0x8B, 0xC6, 0x03, 0x47, 0x48,
    0x8B, 0x5F, 0x00, 0xC1, 0xE0, 0x18, 0x03, 0xF3, 0x0B, 0xE8, 0x8B, 0x5F, 0x0C, 0x89, 0x2B, 0x83,
    0xC3, 0x04, 0x89, 0x5F, 0x0C, 0x3B, 0x77, 0x04, 0x0F, 0x8C, 0xA2, 0xFF, 0xFF, 0xFF, 0x5E, 0x5A,
    0x5D, 0x5B, 0x5F, 0xC2, 0x04, 0x00};

TEST(WriteListingTest, ListsTheRowFunctionLineByLine) {
  const std::vector<std::string> expected = {
      "f7f40000   PUSH    EDI",
      "f7f40001   MOV     EDI,[ESP+08]",
      "f7f40005   PUSH    EBX",
      "f7f40006   PUSH    EBP",
      "f7f40007   PUSH    EDX",
      "f7f40008   PUSH    ESI",
      "f7f40009   XOR     ESI,ESI",
      "f7f4000b   NOP     ",
      "f7f4000c   NOP     ",
      "f7f4000d   NOP     ",
      "f7f4000e   NOP     ",
      "f7f4000f   NOP     ",
      "f7f40010   XOR     EBP,EBP",
      "f7f40012   MOV     EAX,ESI",
      "f7f40014   ADD     EAX,[EDI+48] (y)",
      "f7f40017   AND     EAX,  ff",
      "f7f4001c   MOV     EBX,[EDI+00]",
      "f7f4001f   OR      EBP,EAX",
      "f7f40021   ADD     ESI,EBX",
      "f7f40023   MOV     EAX,ESI",
      "f7f40025   ADD     EAX,[EDI+48] (y)",
      "f7f40028   MOV     EBX,[EDI+00]",
      "f7f4002b   AND     EAX,  ff",
      "f7f40030   SHL     EAX,   8",
      "f7f40033   ADD     ESI,EBX",
      "f7f40035   OR      EBP,EAX",
      "f7f40037   MOV     EAX,ESI",
      "f7f40039   ADD     EAX,[EDI+48] (y)",
      "f7f4003c   MOV     EBX,[EDI+00]",
      "f7f4003f   AND     EAX,  ff",
      "f7f40044   SHL     EAX,  10",
      "f7f40047   ADD     ESI,EBX",
      "f7f40049   OR      EBP,EAX",
      "f7f4004b   MOV     EAX,ESI",
      "f7f4004d   ADD     EAX,[EDI+48] (y)",
      "f7f40050   MOV     EBX,[EDI+00]",
      "f7f40053   SHL     EAX,  18",
      "f7f40056   ADD     ESI,EBX",
      "f7f40058   OR      EBP,EAX",
      "f7f4005a   MOV     EBX,[EDI+0c]",
      "f7f4005d   MOV     [EBX],EBP",
      "f7f4005f   ADD     EBX,   4",
      "f7f40062   MOV     [EDI+0c],EBX",
      "f7f40065   CMP     ESI,[EDI+04]",
      "f7f40068   JL      f7f40010",  // back to the aligned loop head
      "f7f4006e   POP     ESI",
      "f7f4006f   POP     EDX",
      "f7f40070   POP     EBP",
      "f7f40071   POP     EBX",
      "f7f40072   POP     EDI",
      "f7f40073   RET        4",
  };
  EXPECT_EQ(writeListing(kXPlusY, 0xF7F40000, kNames), joinLines(expected));
}

TEST(WriteListingTest, AddressesHaveNoLeadingZerosAndDataEndsTheListing) {
  const Bytes code = {0x99, 0x0F, 0x0F, 0xE8, 0x00};  // CDQ, 3DNow!, MMX, a cut-off CALL
  EXPECT_EQ(writeListing(code, 0x1000, kNames),
            joinLines({"1000   CDQ     ", "1001   DB      0f", "1002   DB      0f",
                       "1003   DB      e8, 00"}));
  EXPECT_EQ(writeListing({}, 0x1000, kNames), "");
}

// A line over 80 characters continues, after its last double blank within the width, on a line
// indented to the instruction column. Names here are longer than any bene name so that an
// ordinary instruction overflows.
TEST(WriteListingTest, LongLinesBreakAtADoubleBlank) {
  const Bytes code = {0x8B, 0x47, 0x48};
  const auto listingWithName = [&](size_t nameLength) {
    const std::string name(nameLength, 'n');
    const ListingNames names = {[&](int8_t) { return name.c_str(); }, {}};
    return writeListing(code, 0x8050000, names);
  };
  // "8050000   MOV     EAX,[EDI+48] (" is 32 characters, the name and ")" complete the line.
  const std::string fits = listingWithName(47);
  EXPECT_EQ(fits, "8050000   MOV     EAX,[EDI+48] (" + std::string(47, 'n') + ")\r\n");
  EXPECT_EQ(fits.size(), 80u + 2);
  EXPECT_EQ(listingWithName(48),
            "8050000   MOV\r\n          EAX,[EDI+48] (" + std::string(48, 'n') + ")\r\n");
  // The continuation has no double blank of its own: it stays long rather than lose text.
  EXPECT_EQ(listingWithName(90),
            "8050000   MOV\r\n          EAX,[EDI+48] (" + std::string(90, 'n') + ")\r\n");
}

}  // namespace
}  // namespace zarno::codegen
