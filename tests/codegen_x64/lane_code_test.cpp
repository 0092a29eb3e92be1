// The x86-64 back end at each lane set this processor has (SSE2, and AVX2 where it runs): which
// statements run side by side, that the emitter's first attempt makes the code of every
// statement of the collection, that `rand` draws in pixel order in lanes, and that a fault in
// lane code leaves the row as the IA-32 code would. The pictures themselves are the
// differential test's (tests/codegen/differential_test.cpp).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codegen/code_listing.h"
#include "codegen/frame_runner.h"
#include "codegen/statement_compiler.h"
#include "codegen/runtime_tables.h"
#include "codegen/statement_program.h"
#include "codegen_x64/lane_set.h"
#include "codegen_x64/native_compiler.h"
#include "language/parser.h"
#include "language/printer.h"
#include "language/random_generator.h"
#include "library/bene_library.h"
#include "library/library_files.h"
#include "platform/fault_guard.h"
#include "platform/message_sink.h"
#include "reference/reference_evaluator.h"
#include "support/hand_made_code.h"
#include "support/random_tree.h"
#include "support/temporary_directory.h"

namespace zarno::codegen {
namespace {

using codegen_x64::LaneSet;
using Program = std::unique_ptr<StatementProgram>;

constexpr uint8_t kUntouched = 0xEE;

Program compiled(const std::string& text) {
  auto program = std::make_unique<StatementProgram>();
  language::ParseError error;
  const char* position = text.c_str();
  EXPECT_TRUE(program->compileText(position, error)) << text << ": " << error.message();
  return program;
}

// A top-down image of whole-word rows.
struct Image {
  Image(int32_t width, int32_t height)
      : width(width), height(height), stride((width + 3) / 4 * 4), pixels(static_cast<size_t>(stride) * height, kUntouched) {}
  uint8_t at(int32_t row, int32_t column) const { return pixels[static_cast<size_t>(row) * stride + column]; }

  int32_t width, height, stride;
  std::vector<uint8_t> pixels;
};

bool render(StatementProgram& program, Image& image, const SourceImageRecord* source = nullptr,
            const uint8_t* previous = nullptr) {
  EvalFrame frame{};
  fillFrame(frame, program, image.pixels.data(), image.width, image.height, 1, false, 7, 300, 12, -5, 0, source,
            nullptr, previous);
  return runImage(program, frame, false);
}

// A 13×11 source picture in the packed-bitmap layout: header, colour table, bottom-up rows.
struct SourcePicture {
  static constexpr int32_t kWidth = 13, kHeight = 11, kStride = 16;
  SourcePicture() : block(1064 + kStride * kHeight) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + i / 7);
  }
  SourceImageRecord record() const {
    return {0, block.data(), 0, nullptr, block.data() + 1064, kWidth, kHeight, kStride};
  }
  std::vector<uint8_t> block;
};

class LaneCodeTest : public testing::DataDirectoryTest, public ::testing::WithParamInterface<LaneSet> {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    previousSink_ = platform::setMessageSink([this](std::string_view text) { messages_.emplace_back(text); });
    codegen_x64::setLaneSetForTesting(GetParam());
    setProcessorCountForTesting(1);
  }
  void TearDown() override {
    setProcessorCountForTesting(0);
    codegen_x64::resetLaneSetForTesting();
    codegen_x64::setFirstAttemptForTesting(1);
    platform::setMessageSink(std::move(previousSink_));
  }

  int lanes() const { return codegen_x64::laneCount(GetParam()); }

  platform::MessageSink previousSink_;
  std::vector<std::string> messages_;
};

TEST_P(LaneCodeTest, PixelsRunSideBySideUnlessOneDependsOnThePixelBefore) {
  struct Case {
    const char* text;
    bool sideBySide;
  } cases[] = {
      {"x*y", true},
      {"a=x*2,a+y", true},
      {"r+g+x", true},            // never stored: the frame's value for the whole band
      {"x<9?[x,y]:{x+1,y}+1", true},
      {"rand(256)", true},        // one draw a pixel, in pixel order
      {"x&1?rand(9):y", true},
      {"a=a+x", false},           // a keeps what the pixel before stored
      {"x&1?rand(9):rand(x)", false},
      {"rand(x)+rand(y)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Program program = compiled(c.text);
    ASSERT_TRUE(program->native);
    EXPECT_EQ(program->native->lanes(), c.sideBySide ? lanes() : 1);
    EXPECT_EQ(program->native->laneSet(), GetParam());
    EXPECT_EQ(program->native->attempt(), 1);
  }
}

// Every statement of the collection and of random benes gets the code meant: the emitter never
// runs out of registers and falls back to code with every value in memory.
TEST_P(LaneCodeTest, TheFirstAttemptMakesTheCodeOfEveryStatement) {
  library::BeneLibrary collection;
  library::loadBeneLibrary(collection, "/nonexistent/zarno.zar");
  ASSERT_GT(collection.count(), 100u);
  int statements = 0, oneAtATime = 0;
  for (size_t i = 0; i < collection.count(); ++i) {
    const std::string text(collection.record(i)->beneTextOrEmpty());
    for (const char* position = text.c_str(); *position != '\0';) {
      const char* start = position;
      StatementProgram program;
      language::ParseError error;
      if (!program.compileText(position, error) || position == start) break;
      ++statements;
      ASSERT_TRUE(program.native) << std::string(start, position);
      EXPECT_EQ(program.native->attempt(), 1) << std::string(start, position);
      if (program.native->lanes() == 1) ++oneAtATime;
      while (*position == ';' || *position == ' ') ++position;
    }
  }
  EXPECT_GT(statements, 1000);
  // Lanes are the rule: only statements that carry a value from pixel to pixel or draw twice
  // run one pixel at a time.
  EXPECT_LT(oneAtATime, statements / 20) << statements << " statements";

  testing::RandomTreeGenerator generator(31);
  int trees = 0;
  for (int i = 0; i < 400; ++i) {
    StatementProgram program;
    program.symbols = std::make_unique<language::SymbolTable>();
    program.tree = generator.statement(*program.symbols, {.maxDepth = 7});
    const std::string text = language::printToString(program.tree.root(), *program.symbols);
    if (!compileStatement(program)) continue;  // too many temporaries for the frame
    ++trees;
    EXPECT_EQ(program.native->attempt(), 1) << text;
  }
  EXPECT_GT(trees, 300);
  std::printf("%d of the collection's %d statements one pixel at a time; %d random trees\n", oneAtATime, statements, trees);
}

// One `rand` call a pixel in lanes draws what the IA-32 code's one pixel at a time draws: each
// row from its own seed, pixel after pixel, no number for an argument of 0 or for a pixel that
// does not reach the call. Two calls run one pixel at a time in the order of the code.
TEST_P(LaneCodeTest, RandDrawsInPixelOrder) {
  const char* texts[] = {"rand(256)", "x%3?rand(x%5):y", "x&1?rand(9):rand(x)", "a=rand(x+1),x>20?a:rand(0)"};
  language::seedAllThreads(12345);
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Program program = compiled(text);
    // 37 pixels a row: the last iteration of either lane set is a part one.
    Image image(37, 5);
    ASSERT_TRUE(render(*program, image));
    const uint32_t passKey = language::passRandomKey(12345, program->passCount, 0, image.height);
    for (int32_t y = 0; y < image.height; ++y) {
      language::RandomGenerator random(language::rowRandomState(passKey, y));
      for (int32_t x = 0; x < image.width; ++x) {
        auto frame = testing::ReferenceFrame::imagePixel(x, y, image.width, image.height);
        frame.random = &random;
        const auto expected = static_cast<uint8_t>(testing::evaluate(program->tree.root(), *program->symbols, frame));
        ASSERT_EQ(image.at(y, x), expected) << "x " << x << " y " << y;
      }
    }
  }
  language::seedAllThreads(1);
}

// A pixel in the middle of an iteration's lanes reads the source picture where it has no
// pixels: as with the IA-32 code, which stores four pixels at a time, the words before it are
// written and nothing after, the statement is disabled and the diagnosis names a fault in the
// code that ran.
TEST_P(LaneCodeTest, AnAccessViolationInLanesLeavesTheRowAsTheIa32CodeWould) {
  const SourceImageRecord missing{0, nullptr, 0, nullptr, nullptr, 16, 64, 16};  // no pixels behind it
  for (int32_t first : {1, 5, 6, 9, 12}) {
    SCOPED_TRACE(first);
    messages_.clear();
    Program program = compiled("x<" + std::to_string(first) + "?x+1:[x,y]");
    ASSERT_NE(program->native->exactRow(), nullptr);
    Image image(40, 3);
    ASSERT_TRUE(render(*program, image, &missing));
    EXPECT_EQ(program->faultCode, platform::kAccessViolation);
    EXPECT_TRUE(program->native->inExactRow(testing::faultAddress(program->faultContext)));
    for (int32_t column = 0; column < image.stride; ++column) {
      const uint8_t expected = column < first / 4 * 4 ? static_cast<uint8_t>(column + 1) : kUntouched;
      EXPECT_EQ(image.at(0, column), expected) << "column " << column;
    }
    for (int32_t column = 0; column < image.stride; ++column) EXPECT_EQ(image.at(1, column), kUntouched);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(render(*program, image, &missing));
  }
}

// Should the emitter run out of registers it tries again with every value in memory, then one
// pixel at a time. No statement of the collection needs that, so the tests make those attempts
// themselves: the pictures must be those of the first attempt's code.
TEST_P(LaneCodeTest, TheCodeOfEveryAttemptComputesTheSamePicture) {
  std::vector<std::string> texts;
  library::BeneLibrary collection;
  library::loadBeneLibrary(collection, "/nonexistent/zarno.zar");
  for (size_t i = 0; i < collection.count(); ++i) {
    const std::string text(collection.record(i)->beneTextOrEmpty());
    for (const char* position = text.c_str(); *position != '\0';) {
      const char* start = position;
      language::SymbolTable symbols;
      language::ParseError error;
      if (!language::parseStatement(position, symbols, error) || position == start) break;
      texts.emplace_back(start, position);
    }
  }
  testing::RandomTreeGenerator generator(77);
  for (int i = 0; i < 300; ++i) {
    language::SymbolTable symbols;
    language::ExprTree tree = generator.statement(symbols, {.maxDepth = 6});
    texts.push_back(language::printToString(tree.root(), symbols));
  }
  const SourcePicture source;
  const SourceImageRecord record = source.record();
  Image previous(37, 9);
  for (size_t i = 0; i < previous.pixels.size(); ++i) previous.pixels[i] = static_cast<uint8_t>(i * 11);
  language::seedAllThreads(99);

  int compared = 0;
  for (const std::string& text : texts) {
    std::vector<uint8_t> pictures[3];
    uint32_t faults[3] = {};
    for (int attempt = 1; attempt <= 3; ++attempt) {
      codegen_x64::setFirstAttemptForTesting(attempt);
      auto program = std::make_unique<StatementProgram>();
      language::ParseError error;
      const char* position = text.c_str();
      if (!program->compileText(position, error)) break;
      ASSERT_EQ(program->native->attempt(), attempt) << text;
      Image image(37, 9);
      render(*program, image, &record, previous.pixels.data());
      pictures[attempt - 1] = image.pixels;
      faults[attempt - 1] = program->faultCode;
    }
    codegen_x64::setFirstAttemptForTesting(1);
    if (pictures[0].empty()) continue;
    ++compared;
    EXPECT_EQ(pictures[1], pictures[0]) << text << ": every value in memory";
    EXPECT_EQ(pictures[2], pictures[0]) << text << ": one pixel at a time";
    EXPECT_EQ(faults[1], faults[0]) << text;
    EXPECT_EQ(faults[2], faults[0]) << text;
  }
  EXPECT_GT(compared, 1400);
  language::seedAllThreads(1);
}

// The listing shows the code that runs, each built-in it calls by name, then the one-pixel code
// of rows that fault, then the IA-32 reference code at its notional address.
TEST_P(LaneCodeTest, TheListingShowsTheCodeThatRunsThenTheIa32Reference) {
  Program program = compiled("pal(x)+sqrt(y)");
  const std::string listing = listProgram(*program);
  const std::string heading = "x86-64 code, " + std::string(codegen_x64::laneSetName(GetParam())) + ", " +
                              std::to_string(lanes()) + " pixels at a time\r\n";
  const size_t exact = listing.find("\r\nOne pixel at a time, for a row that faults\r\n");
  const size_t reference = listing.find("\r\nIA-32 reference code (not run in this build)\r\n");
  ASSERT_EQ(listing.rfind(heading, 0), 0u) << listing;
  ASSERT_NE(exact, std::string::npos) << listing;
  ASSERT_NE(reference, std::string::npos) << listing;
  EXPECT_LT(exact, reference);
  EXPECT_NE(listing.find(" (pal)\r\n"), std::string::npos);
  EXPECT_LT(listing.find(" (pal)\r\n"), exact);
  char start[16];
  std::snprintf(start, sizeof start, "%x   ", kReferenceCodeBase);
  EXPECT_NE(listing.find(start, reference), std::string::npos);
  EXPECT_NE(listing.find(" (sqrt)\r\n", reference), std::string::npos);
  // Every byte of both row functions decodes.
  EXPECT_EQ(listing.find("DB "), std::string::npos);
  EXPECT_TRUE(listing.ends_with("RET        4\r\n"));
}

INSTANTIATE_TEST_SUITE_P(LaneSets, LaneCodeTest, ::testing::ValuesIn(codegen_x64::laneSetsOfThisProcessor()),
                         [](const ::testing::TestParamInfo<LaneSet>& info) {
                           return std::string(codegen_x64::laneSetName(info.param));
                         });

}  // namespace
}  // namespace zarno::codegen
