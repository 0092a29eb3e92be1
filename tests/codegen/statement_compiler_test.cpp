#include "codegen/statement_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/code_listing.h"
#include "codegen/runtime_tables.h"
#include "language/parser.h"
#include "language/printer.h"
#include "support/random_tree.h"
#include "support/sharing_switch.h"

using zarno::language::ExprNode;

namespace zarno::codegen {
namespace {

using Bytes = std::vector<uint8_t>;

StatementProgram compiled(const char* text, bool sharing = true) {
  StatementProgram program;
  program.symbols = std::make_unique<language::SymbolTable>();
  language::ParseError error;
  const char* position = text;
  program.tree = language::parseStatement(position, *program.symbols, error);
  EXPECT_TRUE(program.tree) << error.message();
  testing::SharingSwitch sharingSwitch(sharing);
  EXPECT_TRUE(compileStatement(program)) << text;
  return program;
}

Bytes codeOf(const StatementProgram& program) {
  if (!program.code) return {};
  return Bytes(program.code->base(), program.code->base() + program.code->size());
}

// The statement's own code: from the loop head's accumulator clear to the packing of the first
// pixel (AND EAX, 0xFF; MOV EBX, [EDI+0]; OR EBP, EAX; ADD ESI, EBX).
Bytes expressionCode(const StatementProgram& program) {
  static const Bytes kFirstPixel = {0x25, 0xFF, 0x00, 0x00, 0x00, 0x8B, 0x5F, 0x00, 0x0B, 0xE8, 0x03, 0xF3};
  Bytes code = codeOf(program);
  auto end = std::search(code.begin() + 0x12, code.end(), kFirstPixel.begin(), kFirstPixel.end());
  return Bytes(code.begin() + 0x12, end);
}

void append32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST(StatementCompiler, XPlusYIsTheWholeRowFunction) {
  const Bytes expected = {
      0x57, 0x8B, 0x7C, 0x24, 0x08,                          // PUSH EDI; MOV EDI, [ESP+8]
      0x53, 0x55, 0x52, 0x56, 0x33, 0xF6,                    // PUSH EBX; PUSH EBP; PUSH EDX; PUSH ESI; XOR ESI, ESI
      0x90, 0x90, 0x90, 0x90, 0x90,                          // align 16
      0x33, 0xED,                                            // loop: XOR EBP, EBP
      0x8B, 0xC6, 0x03, 0x47, 0x48,                          // MOV EAX, ESI; ADD EAX, [EDI+48]
      0x25, 0xFF, 0x00, 0x00, 0x00, 0x8B, 0x5F, 0x00, 0x0B, 0xE8, 0x03, 0xF3,
      0x8B, 0xC6, 0x03, 0x47, 0x48,
      0x8B, 0x5F, 0x00, 0x25, 0xFF, 0x00, 0x00, 0x00, 0xC1, 0xE0, 0x08, 0x03, 0xF3, 0x0B, 0xE8,
      0x8B, 0xC6, 0x03, 0x47, 0x48,
      0x8B, 0x5F, 0x00, 0x25, 0xFF, 0x00, 0x00, 0x00, 0xC1, 0xE0, 0x10, 0x03, 0xF3, 0x0B, 0xE8,
      0x8B, 0xC6, 0x03, 0x47, 0x48,
      0x8B, 0x5F, 0x00, 0xC1, 0xE0, 0x18, 0x03, 0xF3, 0x0B, 0xE8,
      0x8B, 0x5F, 0x0C, 0x89, 0x2B, 0x83, 0xC3, 0x04, 0x89, 0x5F, 0x0C,  // store 4 pixels, advance
      0x3B, 0x77, 0x04, 0x0F, 0x8C, 0xA2, 0xFF, 0xFF, 0xFF,  // CMP ESI, [EDI+4]; JL loop (-94)
      0x5E, 0x5A, 0x5D, 0x5B, 0x5F, 0xC2, 0x04, 0x00,        // POP ESI, EDX, EBP, EBX, EDI; RET 4
  };
  StatementProgram program = compiled("x+y");
  EXPECT_EQ(codeOf(program), expected);
  EXPECT_EQ(program.code->size(), 118);
}

TEST(StatementCompiler, ExpressionCodeOfWorkedExamples) {
  struct Case {
    const char* text;
    Bytes code;
  } cases[] = {
      // The short jump over the division when the divisor is 0.
      {"x/y", {0x8B, 0xC6, 0x8B, 0x4F, 0x48, 0x85, 0xC9, 0x74, 0x07, 0x8B, 0xD0, 0xC1, 0xFA, 0x1F, 0xF7, 0xF9}},
      // y + 1 is kept in ECX: the multiplication overwrites EAX, EDX and EBX.
      {"x*7-(y+1)", {0x8B, 0x47, 0x48, 0x05, 0x01, 0x00, 0x00, 0x00, 0x8B, 0xC8, 0x8B, 0xC6, 0xBB, 0x07, 0x00, 0x00,
                     0x00, 0xF7, 0xEB, 0x8B, 0xD9, 0x2B, 0xC3}},
      // Both products become ADD EAX, EAX; x comes from ESI, y from its slot.
      {"x*2+y*2", {0x8B, 0xC6, 0x03, 0xC0, 0x8B, 0xD8, 0x8B, 0x47, 0x48, 0x03, 0xC0, 0x03, 0xC3}},
      {"7%3", {0xB8, 0x01, 0x00, 0x00, 0x00}},
      {"7/0", {0xB8, 0x07, 0x00, 0x00, 0x00}},
      {"-7/2", {0xB8, 0xFD, 0xFF, 0xFF, 0xFF}},
      {"x/2", {0x8B, 0xC6, 0xC1, 0xF8, 0x01}},
  };
  for (const Case& c : cases) EXPECT_EQ(expressionCode(compiled(c.text)), c.code) << c.text;
}

TEST(StatementCompiler, ASharedValueIsComputedOnceAndLoadedFromItsSlot) {
  Bytes shared = {0x8B, 0xC6, 0xF7, 0x67, 0x48, 0x25, 0xFF, 0x00, 0x00, 0x00, 0x8A, 0x80};
  append32(shared, runtimeTableAddress(RuntimeTable::SinTable));
  for (uint8_t b : {0x89, 0x47, 0x4C, 0x8B, 0xD8, 0x8B, 0x47, 0x4C, 0x03, 0xC3}) shared.push_back(b);

  StatementProgram on = compiled("sin(x*y)+sin(x*y)");
  EXPECT_EQ(expressionCode(on), shared);
  EXPECT_EQ(language::printToString(on.tree.root(), *on.symbols), "sin(x*y)+sin(x*y)");

  Bytes off = expressionCode(compiled("sin(x*y)+sin(x*y)", false));
  EXPECT_EQ(std::count(off.begin(), off.end(), 0xF7), 2) << "both products computed";
  EXPECT_EQ(std::search(off.begin(), off.end(), shared.end() - 10, shared.end() - 7), off.end()) << "no slot store";
}

TEST(StatementCompiler, ValuesKeptAcrossACallWaitOnTheStack) {
  Bytes code = expressionCode(compiled("rand(x)+rand(y)"));
  // ... CALL rand; PUSH EAX; <second call>; POP EBX; ADD EAX, EBX
  ASSERT_GE(code.size(), 3u);
  EXPECT_EQ((Bytes(code.end() - 3, code.end())), (Bytes{0x5B, 0x03, 0xC3}));
  EXPECT_NE(std::find(code.begin(), code.end(), 0x50), code.end());
}

TEST(StatementCompiler, PalPassesAZeroOffsetForOneArgument) {
  Bytes one = expressionCode(compiled("pal(3)"));
  ASSERT_GE(one.size(), 14u);
  EXPECT_EQ(Bytes(one.begin(), one.begin() + 10), (Bytes{0xB9, 0x03, 0x00, 0x00, 0x00, 0x33, 0xD2, 0x57, 0x56, 0xE8}));
  Bytes two = expressionCode(compiled("pal(3,t)"));
  ASSERT_GE(two.size(), 7u);
  EXPECT_EQ(Bytes(two.end() - 7, two.end() - 4), (Bytes{0x57, 0x56, 0xE8}));
}

TEST(StatementCompiler, AllPredefinedVariablesLeaveNoSlotForSharing) {
  const char* text = "x+y+t+xm+ym+X+Y+T+r+g+b+h+s+l+p+sin(x*y)+sin(x*y)";
  Bytes code = expressionCode(compiled(text));
  Bytes store = {0x89, 0x47};
  EXPECT_EQ(std::search(code.begin(), code.end(), store.begin(), store.end()), code.end());
}

TEST(StatementCompiler, FailsWithAMessageWhenTemporariesWouldLeaveTheFrame) {
  // Every nested two-argument call with computed arguments takes a frame temporary.
  std::string text = "x";
  for (int i = 0; i < 60; ++i) text = "lopass(x+1," + text + "+1)";
  StatementProgram program;
  program.symbols = std::make_unique<language::SymbolTable>();
  language::ParseError error;
  const char* position = text.c_str();
  program.tree = language::parseStatement(position, *program.symbols, error);
  ASSERT_TRUE(program.tree) << error.message();
  EXPECT_FALSE(compileStatement(program, &error));
  EXPECT_EQ(program.code, nullptr);
  EXPECT_EQ(error.message().substr(0, 21), "Statement too complex");
  EXPECT_EQ(language::printToString(program.tree.root(), *program.symbols), text);
}

TEST(StatementCompiler, RandomTreesCompileAndPrintAsBefore) {
  testing::RandomTreeGenerator generator(3);
  testing::SharingSwitch sharing(true);
  for (int i = 0; i < 3000; ++i) {
    StatementProgram program;
    program.symbols = std::make_unique<language::SymbolTable>();
    program.tree = generator.statement(*program.symbols);
    std::string before = language::printToString(program.tree.root(), *program.symbols);
    sharing.set(i % 2 == 0);
    ASSERT_TRUE(compileStatement(program)) << before;
    EXPECT_EQ(language::printToString(program.tree.root(), *program.symbols), before);
    ASSERT_TRUE(compileStatement(program)) << before;  // a second compilation of the same tree
    EXPECT_EQ(language::printToString(program.tree.root(), *program.symbols), before);
  }
}

}  // namespace
}  // namespace zarno::codegen

namespace zarno::codegen {
namespace {

// Offsets of `MOV [EDI+d], EAX` (store) and `MOV EAX, [EDI+d]` (load) for one displacement.
std::pair<size_t, size_t> firstStoreAndLoad(const Bytes& code, uint8_t displacement) {
  size_t store = code.size(), load = code.size();
  for (size_t i = 0; i + 2 < code.size(); ++i) {
    if (code[i + 1] != 0x47 || code[i + 2] != displacement) continue;
    if (code[i] == 0x89 && store == code.size()) store = i;
    if (code[i] == 0x8B && load == code.size()) load = i;
  }
  return {store, load};
}

TEST(StatementCompiler, OperandsAreNotExchangedWhenALoadWouldPrecedeItsStore) {
  // The call clobbers more registers than the product, which would normally put it first; but
  // it loads the product's shared value.
  for (const char* text : {"x*y+rand(x*y)", "x*y*rand(x*y)", "sin(x+y)+(rand(3)+sin(x+y))"}) {
    StatementProgram program = compiled(text);
    ExprNode* root = program.tree.root()->child[0];
    EXPECT_EQ(root->swapped, 0) << text;
    auto [store, load] = firstStoreAndLoad(expressionCode(program), 0x4C);  // slot 2, after x and y
    EXPECT_LT(store, load) << text;
  }
  // Without sharing nothing holds the exchange back.
  EXPECT_EQ(compiled("x*y+rand(x*y)", false).tree.root()->child[0]->swapped, 1);
}

TEST(StatementCompiler, ValuesFromTheSkippableOperandOfAndOrAreNotSharedOutsideIt) {
  for (const char* text : {"(t&&sin(x*y))+sin(x*y)", "(t||sin(x*y))+sin(x*y)"}) {
    Bytes code = expressionCode(compiled(text));
    auto [store, load] = firstStoreAndLoad(code, 0x50);  // slot 3: x, y, t first
    EXPECT_EQ(load, code.size()) << text << ": the second sine is computed, not loaded";
  }
  // Within the always-evaluated left operand sharing still works.
  Bytes code = expressionCode(compiled("(sin(x*y)&&t)+sin(x*y)"));
  auto [store, load] = firstStoreAndLoad(code, 0x50);
  EXPECT_LT(store, load);
  EXPECT_NE(load, code.size());
}

}  // namespace
}  // namespace zarno::codegen

namespace zarno::codegen {
namespace {

TEST(CodeListing, NamesVariablesAndBuiltinsAndCoversTheWholeCode) {
  StatementProgram y = compiled("y*2");
  std::string listing = listCode(*y.code, *y.symbols);
  EXPECT_NE(listing.find("MOV     EAX,[EDI+44] (y)"), std::string::npos) << listing;  // y is the only variable
  EXPECT_TRUE(listing.ends_with("RET        4\r\n")) << listing;

  StatementProgram r = compiled("rand(x)");
  listing = listCode(*r.code, *r.symbols);
  EXPECT_NE(listing.find(" (rand)\r\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("DB "), std::string::npos) << listing;
}

}  // namespace
}  // namespace zarno::codegen
