// Running out of memory at every allocation of the core's entry points in turn: each reports a
// failure value, throws nothing, leaks nothing (the sanitized and valgrind runs check that) and
// leaves what it was given as its failure contract says.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/frame_runner.h"
#include "codegen/statement_compiler.h"
#include "codegen/statement_program.h"
#include "language/mutation.h"
#include "language/parser.h"
#include "language/printer.h"
#include "render/bene_renderer.h"
#include "render/load_failure.h"
#include "support/failing_allocation.h"

namespace zarno {
namespace {

using codegen::StatementProgram;
using testing::FailingAllocations;

// Far more allocations than any of the operations below makes.
constexpr long kMaxAllocations = 5000;

// Runs `attempt` with the allocation `n` and all after it failing, for n = 0, 1, ... until a run
// meets no failure; `attempt` is given n and whether the failure was met. Returns the number of
// runs that met a failure.
template <typename Attempt>
long forEachFailingAllocation(Attempt attempt) {
  for (long n = 0; n < kMaxAllocations; ++n) {
    bool failed = false;
    attempt(n, [&failed, n](auto operation) {
      FailingAllocations failing(n);
      operation();
      failed = failing.anyFailed();
    });
    if (!failed) return n;
  }
  ADD_FAILURE() << "still allocating after " << kMaxAllocations << " allocations";
  return kMaxAllocations;
}

std::vector<uint8_t> pixelsOf(StatementProgram& program) {
  constexpr int32_t kWidth = 16, kHeight = 8;
  std::vector<uint8_t> image(kWidth * kHeight);
  codegen::EvalFrame frame{};
  codegen::fillFrame(frame, program, image.data(), kWidth, kHeight, 1, false, 5, 256, 3, 4, 0, nullptr, nullptr,
                     nullptr);
  codegen::runRows(frame);
  return image;
}

constexpr const char* kStatement = "sin(x*y)+sin(x*y)+(3*4-t)*(x<<2)";

TEST(OutOfMemory, ParsingFailsWithTheFlagAndBuildsNothing) {
  const long runs = forEachFailingAllocation([](long n, auto underFailure) {
    language::SymbolTable symbols;
    language::ParseError error;
    const char* position = kStatement;
    language::ExprTree tree;
    underFailure([&] { tree = language::parseStatement(position, symbols, error); });
    if (tree) {
      EXPECT_EQ(language::printToString(tree.root(), symbols), "sin(x*y)+sin(x*y)+(3*4-t)*(x<<2)") << n;
    } else {
      EXPECT_TRUE(error.outOfMemory()) << n;
      EXPECT_EQ(position, kStatement) << n;
    }
  });
  EXPECT_GT(runs, 0);
}

// A copy that folding or sharing cannot have leaves its node as it was: the code still computes
// the same pixels. Any other allocation that fails fails the compilation. The tree always gets
// its parser kinds back.
TEST(OutOfMemory, CompilingFailsCleanlyOrComputesTheSamePixels) {
  StatementProgram reference;
  ASSERT_TRUE(reference.compileDefault(kStatement));
  const std::vector<uint8_t> expected = pixelsOf(reference);
  long compiledUnderFailure = 0;
  forEachFailingAllocation([&](long n, auto underFailure) {
    StatementProgram program;
    const char* position = kStatement;
    language::ParseError error;
    ASSERT_TRUE(program.compileText(position, error));
    bool compiled = false;
    underFailure([&] { compiled = codegen::compileStatement(program, &error); });
    EXPECT_EQ(language::printToString(program.tree.root(), *program.symbols), "sin(x*y)+sin(x*y)+(3*4-t)*(x<<2)")
        << n;
    if (compiled) {
      ++compiledUnderFailure;
      EXPECT_EQ(pixelsOf(program), expected) << n;
    } else {
      EXPECT_EQ(program.code, nullptr) << n;
      EXPECT_TRUE(error.outOfMemory()) << n;
    }
  });
  EXPECT_GT(compiledUnderFailure, 0) << "no fold or share ran out of memory";
}

// A statement that fails for lack of memory is not retried on a text with its line breaks
// removed: that would be another bene. Defaults that cannot be compiled fail the load too.
TEST(OutOfMemory, LoadingFailsWithTheTextAsItWasAndAnEmptyRenderer) {
  const std::string original = "r=x;\r\nsin(x\r\n+y)*t\r\n;\r\nx+\r\ny";
  forEachFailingAllocation([&](long n, auto underFailure) {
    render::BeneRenderer renderer;
    std::string text = original;
    language::ParseError error;
    bool loaded = false;
    underFailure([&] { loaded = renderer.loadBene("Name+2", text, error); });
    EXPECT_EQ(text, original) << n;
    if (loaded) {
      EXPECT_EQ(renderer.beneText(), "r=x; g=x; b=x; x+y") << n;
      return;
    }
    EXPECT_TRUE(error.outOfMemory()) << n;
    EXPECT_FALSE(renderer.ready()) << n;
    EXPECT_EQ(renderer.imageProgram(), nullptr) << n;
    EXPECT_EQ(renderer.name(), nullptr) << n;
  });
}

TEST(OutOfMemory, LoadingAWholeBeneSucceedsOrReportsIt) {
  forEachFailingAllocation([](long n, auto underFailure) {
    render::BeneRenderer renderer;
    std::string text = "p=pal(3); [x,y]*sin(x*y)+{x,y}";
    language::ParseError error;
    bool loaded = false;
    underFailure([&] { loaded = renderer.loadBene("Name", text, error); });
    if (loaded) {
      EXPECT_EQ(renderer.beneText(), "p=pal(3); [x,y]*sin(x*y)+{x,y}") << n;
    } else {
      EXPECT_TRUE(error.outOfMemory()) << n;
      EXPECT_EQ(renderer.imageProgram(), nullptr) << n;
      EXPECT_EQ(render::loadFailureText(renderer, error), "Not enough memory to compile the bene.") << n;
    }
  });
}

// A mutation that runs out of memory keeps the statement it had (or one that compiles), and a
// clone is either whole or not made.
TEST(OutOfMemory, MutatingAndCloningKeepARenderableBene) {
  forEachFailingAllocation([](long n, auto underFailure) {
    render::BeneRenderer renderer;
    std::string text = "r=x*2; g=y; b=t; sin(x*y)+x";
    language::ParseError error;
    ASSERT_TRUE(renderer.loadBene("Name", text, error));
    ASSERT_TRUE(renderer.initRenderer(16, 8, 1, 256, nullptr));
    std::unique_ptr<render::BeneRenderer> clone;
    underFailure([&] {
      renderer.mutateRenderer(language::kMutationRateHigh, true);
      clone = renderer.cloneRenderer();
    });
    const std::string now = renderer.beneText();
    render::BeneRenderer reloaded;
    std::string copy = now;
    EXPECT_TRUE(reloaded.loadBene(nullptr, copy, error)) << n << ": " << now;
    EXPECT_TRUE(renderer.renderBene(0, 0, false)) << n;
    if (clone) {
      EXPECT_EQ(clone->beneText(), now) << n;
    }
  });
}

TEST(OutOfMemory, PrintingIntoABufferGivesAnEmptyText) {
  StatementProgram program;
  ASSERT_TRUE(program.compileDefault(kStatement));
  forEachFailingAllocation([&](long n, auto underFailure) {
    char output[256] = "unchanged";
    int length = 0;
    underFailure([&] { length = program.textOf(output, sizeof output, "; "); });
    if (length >= 0) {
      EXPECT_STREQ(output, "sin(x*y)+sin(x*y)+(3*4-t)*(x<<2); ") << n;
    } else {
      EXPECT_STREQ(output, "") << n;
    }
  });
}

}  // namespace
}  // namespace zarno
