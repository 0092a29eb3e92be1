// IA-32 decoder for the code listing.
//
// Text form, where the listing format leaves details open:
// - Immediates and absolute jump/call targets print with "%4x", so a small value is
//   right-aligned in four columns: "MOV     EAX,   1". An immediate prints as the value the
//   processor uses, at the operation's width: a sign-extended 8-bit immediate of a 32-bit
//   operation prints as "fffffffc", of a 16-bit one as "fffc".
// - Inside brackets numbers are not padded: an 8-bit displacement prints as a sign and two digits
//   ("+48", "-80", also "+00"); a 32-bit or 16-bit displacement, and a moffs address, prints
//   unsigned as "+%x" after a base or index and as "%x" alone (the run-time tables of a 32-bit
//   process often lie above 0x80000000). A displacement prints whenever it is encoded, so
//   [EAX*4+0] shows its zero.
// - An index always shows its scale, "*1" included: [EAX+EAX*2].
// - The size keyword is left out only when another operand is a general register of the same
//   size as the memory operand; LEA and the descriptor-free forms (FLDENV, FXSAVE...) have none.
// - The name of a variable read through [EDI+d8], and the name of a built-in called or jumped
//   to, follow the whole instruction: "MOV     [EDI+4c],EAX (a)", "CALL    8049000 (rand)".
// - The mnemonic is always printed with "%-8s"; a mnemonic of 8 or more characters that is
//   followed by operands gets one blank so that the two do not run together.
// - F3 prints as "REPE " and F2 as "REPNE " wherever they appear (except where they select
//   another instruction: PAUSE, POPCNT, TZCNT, LZCNT); a segment override prints only on a
//   memory operand; string instructions print without operands (MOVSB, STOSD...).
// - "DB" covers one byte when the bytes form no instruction this decoder knows (an unknown
//   opcode, LOCK on an instruction that cannot take it, a 16th byte), so the listing resumes at
//   the next byte; when an instruction is cut off by the end of the code, "DB" lists all the
//   bytes that are left.
// - Not decoded (written as DB): the SSE/MMX/3DNow!/VEX/EVEX ranges, 0F 38 and 0F 3A, virtual
//   machine and other system extensions beyond the 486/Pentium set, undocumented x87 aliases,
//   and register forms that the processor rejects or that have no agreed meaning.

#include "codegen/instruction_decoder.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace zarno::codegen {
namespace {

enum class Op : uint8_t {
  None,
  Inherit,  // group rows: the operands of the opcode that selected the group
  Eb, Ew, Ev,
  Evw,  // register by operand size, memory always a word (MOV r/m,Sreg; SLDT; LAR)
  Gb, Gw, Gv,
  Rd,  // the r/m field as a 32-bit register whatever the mod field says (MOV CRn)
  M, Mb, Md, Mq,
  Mp,  // far pointer: FWORD, or DWORD with a 16-bit operand size
  Ma,  // BOUND pair: QWORD, or DWORD with a 16-bit operand size
  Ms,  // descriptor table register image
  Sw, Cd, Dd, Td,
  Ib,
  Ibs,  // 8-bit immediate sign-extended to the operand size
  Iw,
  Iz,  // 16 or 32 bits by operand size
  Jb, Jz,
  Ob, Ov,  // moffs
  Ap,      // far pointer immediate
  AL, CL, DX, eAX, One,
  Zb, Zv, Zd,  // register in the low three opcode bits
  ES, CS, SS, DS, FS, GS,
};

enum class MemSize : uint8_t { None, Byte, Word, Dword, Fword, Qword, Tbyte };

constexpr std::array<const char*, 7> kSizeKeywords = {
    "", "BYTE PTR ", "WORD PTR ", "DWORD PTR ", "FWORD PTR ", "QWORD PTR ", "TBYTE PTR "};
static_assert(kSizeKeywords.size() == static_cast<size_t>(MemSize::Tbyte) + 1);

constexpr uint8_t kLockable = 0x01;   // LOCK allowed when the destination is memory
constexpr uint8_t kMemoryOnly = 0x02;  // the register form of the ModRM byte is not an instruction

enum class Group : uint8_t {
  None, Alu, Shift, Pop, Mov, UnaryByte, UnaryWord, IncDecByte, Indirect,
  Descriptor,  // 0F 00
  System,      // 0F 01, memory forms
  Prefetch,    // 0F 18
  BitTest,     // 0F BA
  Cmpxchg8b,   // 0F C7
  State,       // 0F AE, memory forms
  Count
};

struct Opcode {
  const char* mnemonic = nullptr;  // null: not an instruction (or a group selected by ModRM.reg)
  std::array<Op, 3> operands{};
  uint8_t flags = 0;
  Group group = Group::None;
  const char* mnemonic16 = nullptr;  // the name under a 16-bit operand size, when it differs
};

constexpr std::array<const char*, 8> kReg32 = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
constexpr std::array<const char*, 8> kReg16 = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
constexpr std::array<const char*, 8> kReg8 = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
constexpr std::array<const char*, 6> kSegments = {"ES", "CS", "SS", "DS", "FS", "GS"};
// 16-bit addressing: base and index of each r/m value.
constexpr std::array<const char*, 8> kAddress16 = {"BX+SI", "BX+DI", "BP+SI", "BP+DI",
                                                   "SI",    "DI",    "BP",    "BX"};

constexpr std::array<const char*, 8> kAluNames = {"ADD", "OR",  "ADC", "SBB",
                                                  "AND", "SUB", "XOR", "CMP"};
constexpr std::array<const char*, 16> kJccNames = {"JO", "JNO", "JB", "JAE", "JE", "JNE", "JBE", "JA",
                                                   "JS", "JNS", "JP", "JNP", "JL", "JGE", "JLE", "JG"};
constexpr std::array<const char*, 16> kSetccNames = {
    "SETO", "SETNO", "SETB", "SETAE", "SETE", "SETNE", "SETBE", "SETA",
    "SETS", "SETNS", "SETP", "SETNP", "SETL", "SETGE", "SETLE", "SETG"};
constexpr std::array<const char*, 16> kCmovccNames = {
    "CMOVO", "CMOVNO", "CMOVB", "CMOVAE", "CMOVE", "CMOVNE", "CMOVBE", "CMOVA",
    "CMOVS", "CMOVNS", "CMOVP", "CMOVNP", "CMOVL", "CMOVGE", "CMOVLE", "CMOVG"};

constexpr Opcode inherit(const char* mnemonic, uint8_t flags = 0) {
  return {mnemonic, {Op::Inherit}, flags};
}

using GroupRows = std::array<Opcode, 8>;

constexpr std::array<GroupRows, static_cast<size_t>(Group::Count)> kGroups = {{
    {},  // None
    {{inherit("ADD", kLockable), inherit("OR", kLockable), inherit("ADC", kLockable),
      inherit("SBB", kLockable), inherit("AND", kLockable), inherit("SUB", kLockable),
      inherit("XOR", kLockable), inherit("CMP")}},
    {{inherit("ROL"), inherit("ROR"), inherit("RCL"), inherit("RCR"), inherit("SHL"),
      inherit("SHR"), inherit("SAL"), inherit("SAR")}},
    {{inherit("POP")}},
    {{inherit("MOV")}},
    {{{"TEST", {Op::Eb, Op::Ib}}, {"TEST", {Op::Eb, Op::Ib}}, {"NOT", {Op::Eb}, kLockable},
      {"NEG", {Op::Eb}, kLockable}, {"MUL", {Op::Eb}}, {"IMUL", {Op::Eb}}, {"DIV", {Op::Eb}},
      {"IDIV", {Op::Eb}}}},
    {{{"TEST", {Op::Ev, Op::Iz}}, {"TEST", {Op::Ev, Op::Iz}}, {"NOT", {Op::Ev}, kLockable},
      {"NEG", {Op::Ev}, kLockable}, {"MUL", {Op::Ev}}, {"IMUL", {Op::Ev}}, {"DIV", {Op::Ev}},
      {"IDIV", {Op::Ev}}}},
    {{{"INC", {Op::Eb}, kLockable}, {"DEC", {Op::Eb}, kLockable}}},
    {{{"INC", {Op::Ev}, kLockable}, {"DEC", {Op::Ev}, kLockable}, {"CALL", {Op::Ev}},
      {"CALL", {Op::Mp}}, {"JMP", {Op::Ev}}, {"JMP", {Op::Mp}}, {"PUSH", {Op::Ev}}, {}}},
    {{{"SLDT", {Op::Evw}}, {"STR", {Op::Evw}}, {"LLDT", {Op::Ew}}, {"LTR", {Op::Ew}},
      {"VERR", {Op::Ew}}, {"VERW", {Op::Ew}}, {}, {}}},
    {{{"SGDT", {Op::Ms}}, {"SIDT", {Op::Ms}}, {"LGDT", {Op::Ms}}, {"LIDT", {Op::Ms}},
      {"SMSW", {Op::Evw}}, {}, {"LMSW", {Op::Ew}}, {"INVLPG", {Op::Mb}}}},
    {{{"PREFETCHNTA", {Op::Mb}}, {"PREFETCHT0", {Op::Mb}}, {"PREFETCHT1", {Op::Mb}},
      {"PREFETCHT2", {Op::Mb}}, {"NOP", {Op::Ev}}, {"NOP", {Op::Ev}}, {"NOP", {Op::Ev}},
      {"NOP", {Op::Ev}}}},
    {{{}, {}, {}, {}, {"BT", {Op::Ev, Op::Ib}}, {"BTS", {Op::Ev, Op::Ib}, kLockable},
      {"BTR", {Op::Ev, Op::Ib}, kLockable}, {"BTC", {Op::Ev, Op::Ib}, kLockable}}},
    {{{}, {"CMPXCHG8B", {Op::Mq}, kLockable}}},
    {{{"FXSAVE", {Op::M}}, {"FXRSTOR", {Op::M}}, {"LDMXCSR", {Op::Md}}, {"STMXCSR", {Op::Md}},
      {"XSAVE", {Op::M}}, {"XRSTOR", {Op::M}}, {"XSAVEOPT", {Op::M}}, {"CLFLUSH", {Op::Mb}}}},
}};

// Every group but None selects at least one instruction (a short initialiser list would leave
// the last groups empty without a word).
constexpr bool everyGroupFilled() {
  for (size_t g = 1; g < kGroups.size(); ++g) {
    bool any = false;
    for (const Opcode& row : kGroups[g]) any = any || row.mnemonic != nullptr;
    if (!any) return false;
  }
  return true;
}
static_assert(everyGroupFilled());

constexpr Opcode grouped(Group group, Op a = Op::None, Op b = Op::None) {
  return {"", {a, b}, 0, group};
}

// The one-byte opcode map; prefixes, the 0F escape and the x87 escapes are handled before it.
constexpr std::array<Opcode, 256> buildOneByteMap() {
  std::array<Opcode, 256> m{};
  for (int i = 0; i < 8; ++i) {
    const int b = i * 8;
    const uint8_t lock = i == 7 ? 0 : kLockable;
    m[b + 0] = {kAluNames[i], {Op::Eb, Op::Gb}, lock};
    m[b + 1] = {kAluNames[i], {Op::Ev, Op::Gv}, lock};
    m[b + 2] = {kAluNames[i], {Op::Gb, Op::Eb}};
    m[b + 3] = {kAluNames[i], {Op::Gv, Op::Ev}};
    m[b + 4] = {kAluNames[i], {Op::AL, Op::Ib}};
    m[b + 5] = {kAluNames[i], {Op::eAX, Op::Iz}};
  }
  m[0x06] = {"PUSH", {Op::ES}};
  m[0x07] = {"POP", {Op::ES}};
  m[0x0E] = {"PUSH", {Op::CS}};
  m[0x16] = {"PUSH", {Op::SS}};
  m[0x17] = {"POP", {Op::SS}};
  m[0x1E] = {"PUSH", {Op::DS}};
  m[0x1F] = {"POP", {Op::DS}};
  m[0x27] = {"DAA"};
  m[0x2F] = {"DAS"};
  m[0x37] = {"AAA"};
  m[0x3F] = {"AAS"};
  for (int r = 0; r < 8; ++r) {
    m[0x40 + r] = {"INC", {Op::Zv}};
    m[0x48 + r] = {"DEC", {Op::Zv}};
    m[0x50 + r] = {"PUSH", {Op::Zv}};
    m[0x58 + r] = {"POP", {Op::Zv}};
    m[0x90 + r] = {"XCHG", {Op::Zv, Op::eAX}};
    m[0xB0 + r] = {"MOV", {Op::Zb, Op::Ib}};
    m[0xB8 + r] = {"MOV", {Op::Zv, Op::Iz}};
  }
  m[0x90] = {"NOP"};
  m[0x60] = {"PUSHAD", {}, 0, Group::None, "PUSHA"};
  m[0x61] = {"POPAD", {}, 0, Group::None, "POPA"};
  m[0x62] = {"BOUND", {Op::Gv, Op::Ma}};
  m[0x63] = {"ARPL", {Op::Ew, Op::Gw}};
  m[0x68] = {"PUSH", {Op::Iz}};
  m[0x69] = {"IMUL", {Op::Gv, Op::Ev, Op::Iz}};
  m[0x6A] = {"PUSH", {Op::Ibs}};
  m[0x6B] = {"IMUL", {Op::Gv, Op::Ev, Op::Ibs}};
  m[0x6C] = {"INSB"};
  m[0x6D] = {"INSD", {}, 0, Group::None, "INSW"};
  m[0x6E] = {"OUTSB"};
  m[0x6F] = {"OUTSD", {}, 0, Group::None, "OUTSW"};
  for (int c = 0; c < 16; ++c) m[0x70 + c] = {kJccNames[c], {Op::Jb}};
  m[0x80] = grouped(Group::Alu, Op::Eb, Op::Ib);
  m[0x81] = grouped(Group::Alu, Op::Ev, Op::Iz);
  m[0x82] = grouped(Group::Alu, Op::Eb, Op::Ib);
  m[0x83] = grouped(Group::Alu, Op::Ev, Op::Ibs);
  m[0x84] = {"TEST", {Op::Eb, Op::Gb}};
  m[0x85] = {"TEST", {Op::Ev, Op::Gv}};
  m[0x86] = {"XCHG", {Op::Eb, Op::Gb}, kLockable};
  m[0x87] = {"XCHG", {Op::Ev, Op::Gv}, kLockable};
  m[0x88] = {"MOV", {Op::Eb, Op::Gb}};
  m[0x89] = {"MOV", {Op::Ev, Op::Gv}};
  m[0x8A] = {"MOV", {Op::Gb, Op::Eb}};
  m[0x8B] = {"MOV", {Op::Gv, Op::Ev}};
  m[0x8C] = {"MOV", {Op::Evw, Op::Sw}};
  m[0x8D] = {"LEA", {Op::Gv, Op::M}};
  m[0x8E] = {"MOV", {Op::Sw, Op::Ew}};
  m[0x8F] = grouped(Group::Pop, Op::Ev);
  m[0x98] = {"CWDE", {}, 0, Group::None, "CBW"};
  m[0x99] = {"CDQ", {}, 0, Group::None, "CWD"};
  m[0x9A] = {"CALL", {Op::Ap}};
  m[0x9B] = {"WAIT"};
  m[0x9C] = {"PUSHFD", {}, 0, Group::None, "PUSHF"};
  m[0x9D] = {"POPFD", {}, 0, Group::None, "POPF"};
  m[0x9E] = {"SAHF"};
  m[0x9F] = {"LAHF"};
  m[0xA0] = {"MOV", {Op::AL, Op::Ob}};
  m[0xA1] = {"MOV", {Op::eAX, Op::Ov}};
  m[0xA2] = {"MOV", {Op::Ob, Op::AL}};
  m[0xA3] = {"MOV", {Op::Ov, Op::eAX}};
  m[0xA4] = {"MOVSB"};
  m[0xA5] = {"MOVSD", {}, 0, Group::None, "MOVSW"};
  m[0xA6] = {"CMPSB"};
  m[0xA7] = {"CMPSD", {}, 0, Group::None, "CMPSW"};
  m[0xA8] = {"TEST", {Op::AL, Op::Ib}};
  m[0xA9] = {"TEST", {Op::eAX, Op::Iz}};
  m[0xAA] = {"STOSB"};
  m[0xAB] = {"STOSD", {}, 0, Group::None, "STOSW"};
  m[0xAC] = {"LODSB"};
  m[0xAD] = {"LODSD", {}, 0, Group::None, "LODSW"};
  m[0xAE] = {"SCASB"};
  m[0xAF] = {"SCASD", {}, 0, Group::None, "SCASW"};
  m[0xC0] = grouped(Group::Shift, Op::Eb, Op::Ib);
  m[0xC1] = grouped(Group::Shift, Op::Ev, Op::Ib);
  m[0xC2] = {"RET", {Op::Iw}};
  m[0xC3] = {"RET"};
  m[0xC4] = {"LES", {Op::Gv, Op::Mp}};
  m[0xC5] = {"LDS", {Op::Gv, Op::Mp}};
  m[0xC6] = grouped(Group::Mov, Op::Eb, Op::Ib);
  m[0xC7] = grouped(Group::Mov, Op::Ev, Op::Iz);
  m[0xC8] = {"ENTER", {Op::Iw, Op::Ib}};
  m[0xC9] = {"LEAVE"};
  m[0xCA] = {"RETF", {Op::Iw}};
  m[0xCB] = {"RETF"};
  m[0xCC] = {"INT3"};
  m[0xCD] = {"INT", {Op::Ib}};
  m[0xCE] = {"INTO"};
  m[0xCF] = {"IRETD", {}, 0, Group::None, "IRET"};
  m[0xD0] = grouped(Group::Shift, Op::Eb, Op::One);
  m[0xD1] = grouped(Group::Shift, Op::Ev, Op::One);
  m[0xD2] = grouped(Group::Shift, Op::Eb, Op::CL);
  m[0xD3] = grouped(Group::Shift, Op::Ev, Op::CL);
  m[0xD4] = {"AAM", {Op::Ib}};
  m[0xD5] = {"AAD", {Op::Ib}};
  m[0xD6] = {"SALC"};
  m[0xD7] = {"XLATB"};
  m[0xE0] = {"LOOPNE", {Op::Jb}};
  m[0xE1] = {"LOOPE", {Op::Jb}};
  m[0xE2] = {"LOOP", {Op::Jb}};
  m[0xE3] = {"JECXZ", {Op::Jb}};  // JCXZ under a 16-bit address size
  m[0xE4] = {"IN", {Op::AL, Op::Ib}};
  m[0xE5] = {"IN", {Op::eAX, Op::Ib}};
  m[0xE6] = {"OUT", {Op::Ib, Op::AL}};
  m[0xE7] = {"OUT", {Op::Ib, Op::eAX}};
  m[0xE8] = {"CALL", {Op::Jz}};
  m[0xE9] = {"JMP", {Op::Jz}};
  m[0xEA] = {"JMP", {Op::Ap}};
  m[0xEB] = {"JMP", {Op::Jb}};
  m[0xEC] = {"IN", {Op::AL, Op::DX}};
  m[0xED] = {"IN", {Op::eAX, Op::DX}};
  m[0xEE] = {"OUT", {Op::DX, Op::AL}};
  m[0xEF] = {"OUT", {Op::DX, Op::eAX}};
  m[0xF1] = {"INT1"};
  m[0xF4] = {"HLT"};
  m[0xF5] = {"CMC"};
  m[0xF6] = grouped(Group::UnaryByte);
  m[0xF7] = grouped(Group::UnaryWord);
  m[0xF8] = {"CLC"};
  m[0xF9] = {"STC"};
  m[0xFA] = {"CLI"};
  m[0xFB] = {"STI"};
  m[0xFC] = {"CLD"};
  m[0xFD] = {"STD"};
  m[0xFE] = grouped(Group::IncDecByte);
  m[0xFF] = grouped(Group::Indirect);
  return m;
}

// The 0F two-byte map (integer and system instructions only).
constexpr std::array<Opcode, 256> buildTwoByteMap() {
  std::array<Opcode, 256> m{};
  m[0x00] = grouped(Group::Descriptor);
  m[0x01] = grouped(Group::System);  // register forms are decoded apart
  m[0x02] = {"LAR", {Op::Gv, Op::Evw}};
  m[0x03] = {"LSL", {Op::Gv, Op::Evw}};
  m[0x06] = {"CLTS"};
  m[0x08] = {"INVD"};
  m[0x09] = {"WBINVD"};
  m[0x0B] = {"UD2"};
  m[0x18] = {"", {}, kMemoryOnly, Group::Prefetch};
  for (int b = 0x19; b <= 0x1F; ++b) m[b] = {"NOP", {Op::Ev}, kMemoryOnly};
  m[0x20] = {"MOV", {Op::Rd, Op::Cd}};
  m[0x21] = {"MOV", {Op::Rd, Op::Dd}};
  m[0x22] = {"MOV", {Op::Cd, Op::Rd}};
  m[0x23] = {"MOV", {Op::Dd, Op::Rd}};
  m[0x24] = {"MOV", {Op::Rd, Op::Td}};
  m[0x26] = {"MOV", {Op::Td, Op::Rd}};
  m[0x30] = {"WRMSR"};
  m[0x31] = {"RDTSC"};
  m[0x32] = {"RDMSR"};
  m[0x33] = {"RDPMC"};
  m[0x34] = {"SYSENTER"};
  m[0x35] = {"SYSEXIT"};
  for (int c = 0; c < 16; ++c) {
    m[0x40 + c] = {kCmovccNames[c], {Op::Gv, Op::Ev}};
    m[0x80 + c] = {kJccNames[c], {Op::Jz}};
    m[0x90 + c] = {kSetccNames[c], {Op::Eb}};
  }
  m[0xA0] = {"PUSH", {Op::FS}};
  m[0xA1] = {"POP", {Op::FS}};
  m[0xA2] = {"CPUID"};
  m[0xA3] = {"BT", {Op::Ev, Op::Gv}};
  m[0xA4] = {"SHLD", {Op::Ev, Op::Gv, Op::Ib}};
  m[0xA5] = {"SHLD", {Op::Ev, Op::Gv, Op::CL}};
  m[0xA8] = {"PUSH", {Op::GS}};
  m[0xA9] = {"POP", {Op::GS}};
  m[0xAA] = {"RSM"};
  m[0xAB] = {"BTS", {Op::Ev, Op::Gv}, kLockable};
  m[0xAC] = {"SHRD", {Op::Ev, Op::Gv, Op::Ib}};
  m[0xAD] = {"SHRD", {Op::Ev, Op::Gv, Op::CL}};
  m[0xAE] = grouped(Group::State);  // register forms are decoded apart
  m[0xAF] = {"IMUL", {Op::Gv, Op::Ev}};
  m[0xB0] = {"CMPXCHG", {Op::Eb, Op::Gb}, kLockable};
  m[0xB1] = {"CMPXCHG", {Op::Ev, Op::Gv}, kLockable};
  m[0xB2] = {"LSS", {Op::Gv, Op::Mp}};
  m[0xB3] = {"BTR", {Op::Ev, Op::Gv}, kLockable};
  m[0xB4] = {"LFS", {Op::Gv, Op::Mp}};
  m[0xB5] = {"LGS", {Op::Gv, Op::Mp}};
  m[0xB6] = {"MOVZX", {Op::Gv, Op::Eb}};
  m[0xB7] = {"MOVZX", {Op::Gv, Op::Ew}};
  m[0xBA] = grouped(Group::BitTest, Op::Ev, Op::Ib);
  m[0xBB] = {"BTC", {Op::Ev, Op::Gv}, kLockable};
  m[0xBC] = {"BSF", {Op::Gv, Op::Ev}};
  m[0xBD] = {"BSR", {Op::Gv, Op::Ev}};
  m[0xBE] = {"MOVSX", {Op::Gv, Op::Eb}};
  m[0xBF] = {"MOVSX", {Op::Gv, Op::Ew}};
  m[0xC0] = {"XADD", {Op::Eb, Op::Gb}, kLockable};
  m[0xC1] = {"XADD", {Op::Ev, Op::Gv}, kLockable};
  m[0xC7] = grouped(Group::Cmpxchg8b);
  for (int r = 0; r < 8; ++r) m[0xC8 + r] = {"BSWAP", {Op::Zd}};
  return m;
}

constexpr std::array<Opcode, 256> kOneByteMap = buildOneByteMap();
constexpr std::array<Opcode, 256> kTwoByteMap = buildTwoByteMap();

// x87 memory forms by escape (D8 to DF) and ModRM.reg.
struct FpuMemory {
  const char* mnemonic = nullptr;
  MemSize size = MemSize::None;
};
constexpr std::array<std::array<FpuMemory, 8>, 8> kFpuMemory = {{
    {{{"FADD", MemSize::Dword}, {"FMUL", MemSize::Dword}, {"FCOM", MemSize::Dword},
      {"FCOMP", MemSize::Dword}, {"FSUB", MemSize::Dword}, {"FSUBR", MemSize::Dword},
      {"FDIV", MemSize::Dword}, {"FDIVR", MemSize::Dword}}},
    {{{"FLD", MemSize::Dword}, {}, {"FST", MemSize::Dword}, {"FSTP", MemSize::Dword},
      {"FLDENV", MemSize::None}, {"FLDCW", MemSize::Word}, {"FNSTENV", MemSize::None},
      {"FNSTCW", MemSize::Word}}},
    {{{"FIADD", MemSize::Dword}, {"FIMUL", MemSize::Dword}, {"FICOM", MemSize::Dword},
      {"FICOMP", MemSize::Dword}, {"FISUB", MemSize::Dword}, {"FISUBR", MemSize::Dword},
      {"FIDIV", MemSize::Dword}, {"FIDIVR", MemSize::Dword}}},
    {{{"FILD", MemSize::Dword}, {"FISTTP", MemSize::Dword}, {"FIST", MemSize::Dword},
      {"FISTP", MemSize::Dword}, {}, {"FLD", MemSize::Tbyte}, {}, {"FSTP", MemSize::Tbyte}}},
    {{{"FADD", MemSize::Qword}, {"FMUL", MemSize::Qword}, {"FCOM", MemSize::Qword},
      {"FCOMP", MemSize::Qword}, {"FSUB", MemSize::Qword}, {"FSUBR", MemSize::Qword},
      {"FDIV", MemSize::Qword}, {"FDIVR", MemSize::Qword}}},
    {{{"FLD", MemSize::Qword}, {"FISTTP", MemSize::Qword}, {"FST", MemSize::Qword},
      {"FSTP", MemSize::Qword}, {"FRSTOR", MemSize::None}, {}, {"FNSAVE", MemSize::None},
      {"FNSTSW", MemSize::Word}}},
    {{{"FIADD", MemSize::Word}, {"FIMUL", MemSize::Word}, {"FICOM", MemSize::Word},
      {"FICOMP", MemSize::Word}, {"FISUB", MemSize::Word}, {"FISUBR", MemSize::Word},
      {"FIDIV", MemSize::Word}, {"FIDIVR", MemSize::Word}}},
    {{{"FILD", MemSize::Word}, {"FISTTP", MemSize::Word}, {"FIST", MemSize::Word},
      {"FISTP", MemSize::Word}, {"FBLD", MemSize::Tbyte}, {"FILD", MemSize::Qword},
      {"FBSTP", MemSize::Tbyte}, {"FISTP", MemSize::Qword}}},
}};

// x87 register forms (ModRM 0xC0 and above) by escape and ModRM.reg.
enum class FpuForm : uint8_t { None, StSti, StiSt, Sti, Fixed };
struct FpuRegister {
  const char* mnemonic = nullptr;
  FpuForm form = FpuForm::None;
};
constexpr FpuRegister kFpuFixed = {"", FpuForm::Fixed};  // decided by the whole ModRM byte
constexpr std::array<std::array<FpuRegister, 8>, 8> kFpuRegister = {{
    {{{"FADD", FpuForm::StSti}, {"FMUL", FpuForm::StSti}, {"FCOM", FpuForm::Sti},
      {"FCOMP", FpuForm::Sti}, {"FSUB", FpuForm::StSti}, {"FSUBR", FpuForm::StSti},
      {"FDIV", FpuForm::StSti}, {"FDIVR", FpuForm::StSti}}},
    {{{"FLD", FpuForm::Sti}, {"FXCH", FpuForm::Sti}, kFpuFixed, {}, kFpuFixed, kFpuFixed,
      kFpuFixed, kFpuFixed}},
    {{{"FCMOVB", FpuForm::StSti}, {"FCMOVE", FpuForm::StSti}, {"FCMOVBE", FpuForm::StSti},
      {"FCMOVU", FpuForm::StSti}, {}, kFpuFixed, {}, {}}},
    {{{"FCMOVNB", FpuForm::StSti}, {"FCMOVNE", FpuForm::StSti}, {"FCMOVNBE", FpuForm::StSti},
      {"FCMOVNU", FpuForm::StSti}, kFpuFixed, {"FUCOMI", FpuForm::StSti},
      {"FCOMI", FpuForm::StSti}, {}}},
    {{{"FADD", FpuForm::StiSt}, {"FMUL", FpuForm::StiSt}, {}, {}, {"FSUBR", FpuForm::StiSt},
      {"FSUB", FpuForm::StiSt}, {"FDIVR", FpuForm::StiSt}, {"FDIV", FpuForm::StiSt}}},
    {{{"FFREE", FpuForm::Sti}, {}, {"FST", FpuForm::Sti}, {"FSTP", FpuForm::Sti},
      {"FUCOM", FpuForm::Sti}, {"FUCOMP", FpuForm::Sti}, {}, {}}},
    {{{"FADDP", FpuForm::StiSt}, {"FMULP", FpuForm::StiSt}, {}, kFpuFixed,
      {"FSUBRP", FpuForm::StiSt}, {"FSUBP", FpuForm::StiSt}, {"FDIVRP", FpuForm::StiSt},
      {"FDIVP", FpuForm::StiSt}}},
    {{{}, {}, {}, {}, kFpuFixed, {"FUCOMIP", FpuForm::StSti}, {"FCOMIP", FpuForm::StSti}, {}}},
}};

struct FpuFixed {
  uint8_t escape;  // 0 to 7 for D8 to DF
  uint8_t modrm;
  const char* text;
};
constexpr auto kFpuFixedForms = std::to_array<FpuFixed>({
    {1, 0xD0, "FNOP"},    {1, 0xE0, "FCHS"},    {1, 0xE1, "FABS"},    {1, 0xE4, "FTST"},
    {1, 0xE5, "FXAM"},    {1, 0xE8, "FLD1"},    {1, 0xE9, "FLDL2T"},  {1, 0xEA, "FLDL2E"},
    {1, 0xEB, "FLDPI"},   {1, 0xEC, "FLDLG2"},  {1, 0xED, "FLDLN2"},  {1, 0xEE, "FLDZ"},
    {1, 0xF0, "F2XM1"},   {1, 0xF1, "FYL2X"},   {1, 0xF2, "FPTAN"},   {1, 0xF3, "FPATAN"},
    {1, 0xF4, "FXTRACT"}, {1, 0xF5, "FPREM1"},  {1, 0xF6, "FDECSTP"}, {1, 0xF7, "FINCSTP"},
    {1, 0xF8, "FPREM"},   {1, 0xF9, "FYL2XP1"}, {1, 0xFA, "FSQRT"},   {1, 0xFB, "FSINCOS"},
    {1, 0xFC, "FRNDINT"}, {1, 0xFD, "FSCALE"},  {1, 0xFE, "FSIN"},    {1, 0xFF, "FCOS"},
    {2, 0xE9, "FUCOMPP"}, {3, 0xE2, "FNCLEX"},  {3, 0xE3, "FNINIT"},  {6, 0xD9, "FCOMPP"},
    {7, 0xE0, "FNSTSW"},
});

struct Memory {
  bool present = false;
  bool address16 = false;
  int base = -1;   // register number, or -1
  int index = -1;  // register number, or -1
  int scale = 1;
  int dispSize = 0;  // 0, 1, 2 or 4 bytes
  uint32_t disp = 0;
};

struct Operand {
  std::string text;
  MemSize registerSize = MemSize::None;  // general register operands: their width
  bool memory = false;
  MemSize memorySize = MemSize::None;
};

std::string hex4(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%4x", static_cast<unsigned>(value));
  return buffer;
}

std::string hexPlain(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
  return buffer;
}

std::string disp8Text(int8_t value) {
  const int magnitude = value < 0 ? -static_cast<int>(value) : value;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%c%.2x", value < 0 ? '-' : '+', magnitude);
  return buffer;
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes, uint32_t address, const ListingNames& names)
      : bytes_(bytes), address_(address), names_(names) {}

  DecodedInstruction run() {
    const bool decoded = decode();
    DecodedInstruction result;
    if (tooLong_ || (!overrun_ && !decoded)) {
      result.length = 1;
      result.text = dataText(1);
    } else if (overrun_) {
      result.length = static_cast<int>(bytes_.size());
      result.text = dataText(bytes_.size());
    } else {
      result.length = position_;
      result.text = std::move(text_);
      result.known = true;
    }
    return result;
  }

 private:
  std::string dataText(size_t count) const {
    std::string text = "DB      ";
    char buffer[4];
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(buffer, sizeof buffer, "%02x", bytes_[i]);
      if (i > 0) text += ", ";
      text += buffer;
    }
    return text;
  }

  // Reading past the end of the code or past the longest instruction yields 0 and marks the
  // instruction, which run() then writes as DB.
  uint8_t fetch() {
    if (position_ >= kMaxInstructionLength) {
      if (!overrun_) tooLong_ = true;
      return 0;
    }
    if (static_cast<size_t>(position_) >= bytes_.size()) {
      if (!tooLong_) overrun_ = true;
      return 0;
    }
    return bytes_[position_++];
  }
  uint16_t fetch16() {
    const uint16_t low = fetch();
    return static_cast<uint16_t>(low | fetch() << 8);
  }
  uint32_t fetch32() {
    const uint32_t low = fetch16();
    return low | static_cast<uint32_t>(fetch16()) << 16;
  }
  bool failed() const { return overrun_ || tooLong_; }

  MemSize operandSize() const { return operand16_ ? MemSize::Word : MemSize::Dword; }

  bool decode() {
    // Prefixes: the last segment override and the last of F2/F3 take effect.
    uint8_t byte = 0;
    for (;;) {
      byte = fetch();
      if (failed()) return false;
      switch (byte) {
        case 0x26: segment_ = 0; continue;
        case 0x2E: segment_ = 1; continue;
        case 0x36: segment_ = 2; continue;
        case 0x3E: segment_ = 3; continue;
        case 0x64: segment_ = 4; continue;
        case 0x65: segment_ = 5; continue;
        case 0x66: operand16_ = true; continue;
        case 0x67: address16_ = true; continue;
        case 0xF0: lock_ = true; continue;
        case 0xF2: case 0xF3: repeat_ = byte; continue;
        default: break;
      }
      break;
    }
    if (byte >= 0xD8 && byte <= 0xDF) return decodeFpu(byte - 0xD8);

    Opcode entry;
    if (byte == 0x0F) {
      const uint8_t second = fetch();
      if (failed()) return false;
      entry = kTwoByteMap[second];
      opcodeLow_ = second & 7;
      if (!selectTwoByteVariant(second, entry)) return false;
    } else {
      entry = kOneByteMap[byte];
      opcodeLow_ = byte & 7;
      if (byte == 0x90 && repeat_ == 0xF3) {
        entry = {"PAUSE"};
        repeat_ = 0;
      }
      if (byte == 0xE3 && address16_) entry.mnemonic = "JCXZ";
    }
    if (entry.mnemonic == nullptr) return false;

    if (entry.group != Group::None || needsModrm(entry.operands)) {
      if (!readModrm(usesControlRegister(entry.operands))) return false;
    }
    if (entry.group != Group::None) {
      const Opcode& row = kGroups[static_cast<size_t>(entry.group)][reg_];
      if (row.mnemonic == nullptr) return false;
      const std::array<Op, 3> inherited = entry.operands;
      const uint8_t flags = entry.flags;
      entry = row;
      entry.flags |= flags;
      if (entry.operands[0] == Op::Inherit) entry.operands = inherited;
    }
    if ((entry.flags & kMemoryOnly) != 0 && !memory_.present && hasModrm_) return false;
    if (lock_ && ((entry.flags & kLockable) == 0 || !memory_.present)) return false;

    std::array<Operand, 3> operands;
    int count = 0;
    for (Op op : entry.operands) {
      if (op == Op::None) break;
      if (!decodeOperand(op, operands[count])) return false;
      ++count;
    }
    if (failed()) return false;

    const char* mnemonic =
        operand16_ && entry.mnemonic16 != nullptr ? entry.mnemonic16 : entry.mnemonic;
    compose(mnemonic, std::span<Operand>(operands.data(), count));
    return true;
  }

  // Prefix-selected and register-form variants of the two-byte map; false for no instruction.
  bool selectTwoByteVariant(uint8_t second, Opcode& entry) {
    if (repeat_ == 0xF3 && (second == 0xB8 || second == 0xBC || second == 0xBD)) {
      entry = {second == 0xB8 ? "POPCNT" : second == 0xBC ? "TZCNT" : "LZCNT", {Op::Gv, Op::Ev}};
      repeat_ = 0;
      return true;
    }
    if (second != 0x01 && second != 0xAE) return true;
    // Peek at the ModRM byte: its register forms are whole-byte opcodes.
    if (static_cast<size_t>(position_) >= bytes_.size() || position_ >= kMaxInstructionLength) {
      return true;  // the ModRM read below reports the cut-off
    }
    const uint8_t modrm = bytes_[position_];
    if (modrm < 0xC0) return true;
    const int reg = (modrm >> 3) & 7;
    const char* mnemonic = nullptr;
    if (second == 0x01) {
      if (reg == 4) { entry = {"SMSW", {Op::Evw}}; return true; }
      if (reg == 6) { entry = {"LMSW", {Op::Ew}}; return true; }
      switch (modrm) {
        case 0xC8: mnemonic = "MONITOR"; break;
        case 0xC9: mnemonic = "MWAIT"; break;
        case 0xD0: mnemonic = "XGETBV"; break;
        case 0xD1: mnemonic = "XSETBV"; break;
        case 0xF9: mnemonic = "RDTSCP"; break;
        default: return false;
      }
    } else {
      switch (modrm) {
        case 0xE8: mnemonic = "LFENCE"; break;
        case 0xF0: mnemonic = "MFENCE"; break;
        case 0xF8: mnemonic = "SFENCE"; break;
        default: return false;
      }
    }
    // The ModRM byte is part of the opcode; the row has no operands.
    entry = {mnemonic};
    ++position_;
    return true;
  }

  static bool needsModrm(const std::array<Op, 3>& operands) {
    for (Op op : operands) {
      switch (op) {
        case Op::Eb: case Op::Ew: case Op::Ev: case Op::Evw:
        case Op::Gb: case Op::Gw: case Op::Gv: case Op::Rd:
        case Op::M: case Op::Mb: case Op::Md: case Op::Mq:
        case Op::Mp: case Op::Ma: case Op::Ms:
        case Op::Sw: case Op::Cd: case Op::Dd: case Op::Td:
          return true;
        default: break;
      }
    }
    return false;
  }

  // MOV to and from CRn, DRn and TRn always names a register in the r/m field.
  static bool usesControlRegister(const std::array<Op, 3>& operands) {
    for (Op op : operands) {
      if (op == Op::Rd) return true;
    }
    return false;
  }

  // Reads the ModRM byte and, for a memory form, its SIB byte and displacement.
  bool readModrm(bool registerOnly = false) {
    const uint8_t modrm = fetch();
    if (failed()) return false;
    hasModrm_ = true;
    mod_ = modrm >> 6;
    reg_ = (modrm >> 3) & 7;
    rm_ = modrm & 7;
    if (mod_ == 3 || registerOnly) return true;
    memory_.present = true;
    if (address16_) {
      memory_.address16 = true;
      if (mod_ == 0 && rm_ == 6) {
        memory_.base = -2;  // no registers, only the displacement
        memory_.dispSize = 2;
      } else {
        memory_.dispSize = mod_ == 1 ? 1 : mod_ == 2 ? 2 : 0;
      }
    } else {
      if (rm_ == 4) {
        const uint8_t sib = fetch();
        memory_.scale = 1 << (sib >> 6);
        const int index = (sib >> 3) & 7;
        memory_.index = index == 4 ? -1 : index;
        memory_.base = sib & 7;
        if (memory_.base == 5 && mod_ == 0) {
          memory_.base = -1;
          memory_.dispSize = 4;
        }
      } else if (mod_ == 0 && rm_ == 5) {
        memory_.dispSize = 4;
      } else {
        memory_.base = rm_;
      }
      if (mod_ == 1) memory_.dispSize = 1;
      if (mod_ == 2) memory_.dispSize = 4;
    }
    memory_.disp = memory_.dispSize == 1 ? static_cast<uint32_t>(static_cast<int8_t>(fetch()))
                   : memory_.dispSize == 2 ? fetch16()
                   : memory_.dispSize == 4 ? fetch32()
                                           : 0;
    return !failed();
  }

  std::string memoryText() {
    std::string text;
    if (segment_ >= 0) {
      text += kSegments[segment_];
      text += ':';
    }
    text += '[';
    bool any = false;
    if (memory_.address16) {
      if (memory_.base != -2) {
        text += kAddress16[rm_];
        any = true;
      }
    } else {
      if (memory_.base >= 0) {
        text += kReg32[memory_.base];
        any = true;
      }
      if (memory_.index >= 0) {
        if (any) text += '+';
        text += kReg32[memory_.index];
        text += '*';
        text += hexPlain(static_cast<uint32_t>(memory_.scale));
        any = true;
      }
    }
    if (memory_.dispSize == 1) {
      const auto disp = static_cast<int8_t>(memory_.disp);
      text += disp8Text(disp);
      if (!memory_.address16 && memory_.base == 7 && memory_.index < 0 && names_.slotName) {
        if (const char* name = names_.slotName(disp)) annotation_ = name;
      }
    } else if (memory_.dispSize > 1) {
      if (any) text += '+';
      text += hexPlain(memory_.disp);
    }
    text += ']';
    return text;
  }

  bool rmOperand(MemSize registerSize, MemSize memorySize, Operand& out) {
    if (memory_.present) {
      out.memory = true;
      out.memorySize = memorySize;
      out.text = memoryText();
    } else {
      registerOperand(rm_, registerSize, out);
    }
    return true;
  }

  bool memoryOperand(MemSize size, Operand& out) {
    if (!memory_.present) return false;
    return rmOperand(MemSize::None, size, out);
  }

  static void registerOperand(int number, MemSize size, Operand& out) {
    out.registerSize = size;
    out.text = size == MemSize::Byte   ? kReg8[number]
               : size == MemSize::Word ? kReg16[number]
                                       : kReg32[number];
  }

  std::string immediate(MemSize size) {
    switch (size) {
      case MemSize::Byte: return hex4(fetch());
      case MemSize::Word: return hex4(fetch16());
      default: return hex4(fetch32());
    }
  }

  // Relative targets are the last bytes of their instruction, so the length is known here.
  std::string target(int32_t displacement) {
    uint32_t destination =
        address_ + static_cast<uint32_t>(position_) + static_cast<uint32_t>(displacement);
    if (operand16_) destination &= 0xFFFF;
    if (names_.evaluatorName) {
      if (const char* name = names_.evaluatorName(destination)) annotation_ = name;
    }
    return hex4(destination);
  }

  bool decodeOperand(Op op, Operand& out) {
    const MemSize v = operandSize();
    switch (op) {
      case Op::Eb: return rmOperand(MemSize::Byte, MemSize::Byte, out);
      case Op::Ew: return rmOperand(MemSize::Word, MemSize::Word, out);
      case Op::Ev: return rmOperand(v, v, out);
      case Op::Evw: return rmOperand(v, MemSize::Word, out);
      case Op::Gb: registerOperand(reg_, MemSize::Byte, out); return true;
      case Op::Gw: registerOperand(reg_, MemSize::Word, out); return true;
      case Op::Gv: registerOperand(reg_, v, out); return true;
      case Op::Rd: registerOperand(rm_, MemSize::Dword, out); return true;
      case Op::M: return memoryOperand(MemSize::None, out);
      case Op::Mb: return memoryOperand(MemSize::Byte, out);
      case Op::Md: return memoryOperand(MemSize::Dword, out);
      case Op::Mq: return memoryOperand(MemSize::Qword, out);
      case Op::Mp: return memoryOperand(operand16_ ? MemSize::Dword : MemSize::Fword, out);
      case Op::Ma: return memoryOperand(operand16_ ? MemSize::Dword : MemSize::Qword, out);
      case Op::Ms: return memoryOperand(MemSize::Fword, out);
      case Op::Sw:
        if (reg_ >= kSegments.size()) return false;
        out.text = kSegments[reg_];
        return true;
      case Op::Cd: out.text = "CR" + std::to_string(reg_); return true;
      case Op::Dd: out.text = "DR" + std::to_string(reg_); return true;
      case Op::Td: out.text = "TR" + std::to_string(reg_); return true;
      case Op::Ib: out.text = immediate(MemSize::Byte); return true;
      case Op::Ibs: {
        const auto value = static_cast<uint32_t>(static_cast<int8_t>(fetch()));
        out.text = hex4(operand16_ ? value & 0xFFFF : value);
        return true;
      }
      case Op::Iw: out.text = immediate(MemSize::Word); return true;
      case Op::Iz: out.text = immediate(v); return true;
      case Op::Jb: {
        const auto displacement = static_cast<int8_t>(fetch());
        out.text = target(displacement);
        return true;
      }
      case Op::Jz: {
        const int32_t displacement =
            operand16_ ? static_cast<int16_t>(fetch16()) : static_cast<int32_t>(fetch32());
        out.text = target(displacement);
        return true;
      }
      case Op::Ob: case Op::Ov: {
        const uint32_t offset = address16_ ? fetch16() : fetch32();
        out.memory = true;
        out.memorySize = op == Op::Ob ? MemSize::Byte : v;
        out.text = segment_ >= 0 ? std::string(kSegments[segment_]) + ":" : std::string();
        out.text += "[" + hexPlain(offset) + "]";
        return true;
      }
      case Op::Ap: {
        const uint32_t offset = operand16_ ? fetch16() : fetch32();
        const uint16_t selector = fetch16();
        out.text = hexPlain(selector) + ":" + hexPlain(offset);
        return true;
      }
      case Op::AL: registerOperand(0, MemSize::Byte, out); return true;
      case Op::eAX: registerOperand(0, v, out); return true;
      case Op::CL: out.text = "CL"; return true;  // a count: it does not give a memory operand's size
      case Op::DX: out.text = "DX"; return true;  // a port
      case Op::One: out.text = "1"; return true;
      case Op::Zb: registerOperand(opcodeLow_, MemSize::Byte, out); return true;
      case Op::Zv: registerOperand(opcodeLow_, v, out); return true;
      case Op::Zd: registerOperand(opcodeLow_, MemSize::Dword, out); return true;
      case Op::ES: case Op::CS: case Op::SS: case Op::DS: case Op::FS: case Op::GS:
        out.text = kSegments[static_cast<int>(op) - static_cast<int>(Op::ES)];
        return true;
      case Op::None: case Op::Inherit: break;
    }
    return false;
  }

  void compose(const char* mnemonic, std::span<Operand> operands) {
    std::string text;
    if (lock_) text += "LOCK ";
    if (repeat_ == 0xF2) text += "REPNE ";
    if (repeat_ == 0xF3) text += "REPE ";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%-8s", mnemonic);
    text += buffer;
    if (!operands.empty() && std::string_view(mnemonic).size() >= 8) text += ' ';
    for (size_t i = 0; i < operands.size(); ++i) {
      const Operand& operand = operands[i];
      if (i > 0) text += ',';
      if (operand.memory && operand.memorySize != MemSize::None) {
        bool implied = false;
        for (const Operand& other : operands) {
          implied = implied || (!other.memory && other.registerSize == operand.memorySize);
        }
        if (!implied) text += kSizeKeywords[static_cast<size_t>(operand.memorySize)];
      }
      text += operand.text;
    }
    if (!annotation_.empty()) text += " (" + annotation_ + ")";
    text_ = std::move(text);
  }

  bool decodeFpu(int escape) {
    if (lock_ || !readModrm()) return false;
    Operand operand;
    if (memory_.present) {
      const FpuMemory& row = kFpuMemory[escape][reg_];
      if (row.mnemonic == nullptr) return false;
      memoryOperand(row.size, operand);
      compose(row.mnemonic, std::span<Operand>(&operand, 1));
      return true;
    }
    const FpuRegister& row = kFpuRegister[escape][reg_];
    const std::string sti = "ST(" + std::to_string(rm_) + ")";
    std::array<Operand, 2> pair;
    switch (row.form) {
      case FpuForm::None:
        return false;
      case FpuForm::Sti:
        operand.text = sti;
        compose(row.mnemonic, std::span<Operand>(&operand, 1));
        return true;
      case FpuForm::StSti:
      case FpuForm::StiSt:
        pair[0].text = row.form == FpuForm::StSti ? "ST(0)" : sti;
        pair[1].text = row.form == FpuForm::StSti ? sti : "ST(0)";
        compose(row.mnemonic, pair);
        return true;
      case FpuForm::Fixed:
        break;
    }
    const auto modrm = static_cast<uint8_t>(0xC0 | reg_ << 3 | rm_);
    for (const FpuFixed& fixed : kFpuFixedForms) {
      if (fixed.escape == escape && fixed.modrm == modrm) {
        if (escape == 7) {  // FNSTSW AX
          operand.text = "AX";
          compose(fixed.text, std::span<Operand>(&operand, 1));
        } else {
          compose(fixed.text, {});
        }
        return true;
      }
    }
    return false;
  }

  std::span<const uint8_t> bytes_;
  uint32_t address_;
  const ListingNames& names_;
  int position_ = 0;
  bool overrun_ = false;  // the code ends inside the instruction
  bool tooLong_ = false;  // the instruction would be longer than kMaxInstructionLength
  bool operand16_ = false;
  bool address16_ = false;
  bool lock_ = false;
  uint8_t repeat_ = 0;
  int segment_ = -1;
  uint8_t opcodeLow_ = 0;
  bool hasModrm_ = false;
  uint8_t mod_ = 0;
  uint8_t reg_ = 0;
  uint8_t rm_ = 0;
  Memory memory_;
  std::string annotation_;
  std::string text_;
};

// Appends `line` to `out`, broken at double blanks so that no piece is longer than the listing
// width where a double blank allows it; continuations are indented to `indent` columns.
void appendBrokenLine(std::string& out, std::string line, size_t indent) {
  const size_t width = kListingLineWidth;
  while (line.size() > width) {
    // The last run of two or more blanks inside the instruction text (never the blanks after the
    // address or of the indent) that starts within the width, else the first one further on.
    size_t breakAt = std::string::npos;
    for (size_t i = indent; i + 1 < line.size(); ++i) {
      if (line[i] == ' ' && line[i + 1] == ' ' && (i == 0 || line[i - 1] != ' ')) {
        if (i <= width || breakAt == std::string::npos) breakAt = i;
        if (i > width) break;
      }
    }
    if (breakAt == std::string::npos || breakAt == 0) break;
    size_t rest = breakAt;
    while (rest < line.size() && line[rest] == ' ') ++rest;
    if (rest == line.size()) break;  // only trailing blanks: nothing to continue
    out.append(line, 0, breakAt);
    out += "\r\n";
    line = std::string(indent, ' ') + line.substr(rest);
  }
  out += line;
  out += "\r\n";
}

}  // namespace

DecodedInstruction decodeInstruction(std::span<const uint8_t> bytes, uint32_t address,
                                     const ListingNames& names) {
  if (bytes.empty()) return {1, "DB      ", false};
  return Decoder(bytes, address, names).run();
}

std::string writeListing(std::span<const uint8_t> code, uint32_t baseAddress,
                         const ListingNames& names) {
  std::string listing;
  size_t offset = 0;
  while (offset < code.size()) {
    const uint32_t address = baseAddress + static_cast<uint32_t>(offset);
    const DecodedInstruction instruction = decodeInstruction(code.subspan(offset), address, names);
    char prefix[24];
    const int prefixLength =
        std::snprintf(prefix, sizeof prefix, "%lx  ", static_cast<unsigned long>(address));
    appendBrokenLine(listing, std::string(prefix) + " " + instruction.text,
                     static_cast<size_t>(prefixLength) + 1);
    offset += static_cast<size_t>(instruction.length);
  }
  return listing;
}

}  // namespace zarno::codegen
