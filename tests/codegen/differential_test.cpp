// Compiled code against the reference evaluator, pixel for pixel, on random benes: the IA-32
// code of the i386 build, the x86-64 code of a 64-bit one with every lane set the processor has
// (SSE2, and AVX2 where it runs).
//
// Left out, because the language leaves them open: trees that call `rand` (its numbers depend
// on which thread runs a band), trees where one operand of an operator declares a variable
// that the other operand reads or declares (generated code may evaluate the operands in either
// order), and trees that read a variable before the pixel stores it or divide the most
// negative number by -1 at run time (generated code faults there and leaves the band alone).

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codegen/frame_runner.h"
#include "codegen/statement_compiler.h"
#if defined(__x86_64__)
#include "codegen_x64/lane_set.h"
#endif
#include "language/builtin_functions.h"
#include "language/lookup_tables.h"
#include "language/node_kind_info.h"
#include "language/printer.h"
#include "reference/reference_evaluator.h"
#include "signals/palette_source.h"
#include "signals/sound_arrays.h"
#include "support/random_tree.h"
#include "support/reference_comparable.h"

namespace zarno::codegen {
namespace {

using language::ExprNode;
using language::NodeKind;

// One picture to compute: the coordinate space, the storage order and every input.
struct Scene {
  int32_t width = 16;   // full-resolution, a multiple of step
  int32_t height = 8;
  int32_t step = 1;
  bool bottomUp = true;
  bool palettePass = false;  // a one-row pass over the 256 palette entries
  int32_t channel = 0;
  int32_t t = 0, T = 256, xm = 0, ym = 0;

  int32_t columns() const { return width / step; }
  int32_t rows() const { return height / step; }
  int32_t stride() const { return (columns() + 3) / 4 * 4; }
  size_t memoryRow(int32_t row) const { return static_cast<size_t>(bottomUp ? rows() - 1 - row : row); }
};

// A source picture with a colour table, kept in the packed-bitmap layout generated code reads.
struct SourcePicture {
  int32_t width, height, stride;
  std::vector<uint8_t> block;  // header, colour table, bottom-up rows
  std::vector<uint8_t> topDown;

  SourcePicture(std::mt19937& random, int32_t w, int32_t h) : width(w), height(h), stride((w + 3) / 4 * 4) {
    block.assign(1064 + static_cast<size_t>(stride) * h, 0);
    for (size_t i = 40; i < 1064; ++i) block[i] = static_cast<uint8_t>(random());
    topDown.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = static_cast<uint8_t>(random());
        topDown[static_cast<size_t>(y) * w + x] = v;
        block[1064 + static_cast<size_t>(h - 1 - y) * stride + x] = v;
      }
    }
  }
  SourceImageRecord record() const {
    SourceImageRecord r{};
    r.header = block.data();
    r.bits = block.data() + 1064;
    r.width = width;
    r.height = height;
    r.stride = stride;
    return r;
  }
};

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signals::SoundArrays& sound = signals::soundArrays();
    for (int i = 0; i < 256; ++i) {
      sound.waveform[i][0] = static_cast<uint8_t>(random_());
      sound.waveform[i][1] = static_cast<uint8_t>(random_());
      sound.spectrum[i] = static_cast<uint8_t>(random_());
      sound.volume[i] = static_cast<uint8_t>(random_());
    }
  }
  void TearDown() override {
    signals::soundArrays() = {};
    commonSubexpressions = true;
    setProcessorCountForTesting(0);
#if defined(__x86_64__)
    codegen_x64::resetLaneSetForTesting();
#endif
  }

  // The compiled picture, top row first, columns × rows indices.
  std::vector<uint8_t> compiledPicture(StatementProgram& program, const Scene& scene, const SourcePicture& source,
                                       const std::vector<uint8_t>& previous, bool forceThreads) {
    std::vector<uint8_t> image(static_cast<size_t>(scene.stride()) * scene.rows(), 0xCD);
    EvalFrame frame{};
    const SourceImageRecord record = source.record();
    const language::LookupTables& tables = language::lookupTables();
    const LookupTablePair pair{tables.radGrid.data(), tables.thetaGrid.data()};
    const bool grids = scene.width == 256 && scene.height == 256;
    fillFrame(frame, program, image.data(), scene.width, scene.height, scene.step, scene.bottomUp, scene.t, scene.T,
              scene.xm, scene.ym, scene.channel, &record, grids ? &pair : nullptr,
              scene.palettePass ? nullptr : previous.data());
    runImage(program, frame, forceThreads);
    std::vector<uint8_t> picture;
    for (int32_t row = 0; row < scene.rows(); ++row) {
      const uint8_t* line = image.data() + scene.memoryRow(row) * scene.stride();
      picture.insert(picture.end(), line, line + scene.columns());
    }
    return picture;
  }

  // The reference picture; false when a pixel reads a variable before storing it or overflows a
  // division.
  bool referencePicture(const StatementProgram& program, const Scene& scene, const SourcePicture& source,
                        const std::vector<uint8_t>& previousTopDown, std::vector<uint8_t>& picture) {
    signals::ColorTablePalette palette(std::span(source.block.data() + 40, 1024));
    testing::ReferenceFrame frame;
    frame.t = scene.t;
    frame.T = scene.T;
    frame.xm = scene.xm;
    frame.ym = scene.ym;
    frame.X = scene.width;
    frame.Y = scene.height;
    frame.channel = scene.channel;
    frame.sound = signals::soundArrays();
    frame.source = testing::ReferenceSource{source.width, source.height, source.topDown, &palette};
    if (!scene.palettePass) {
      frame.previous = testing::ReferencePreviousImage{scene.columns(), scene.rows(), scene.step, previousTopDown};
    }
    picture.clear();
    for (int32_t row = 0; row < scene.rows(); ++row) {
      for (int32_t column = 0; column < scene.columns(); ++column) {
        frame.x = column * scene.step;
        frame.y = row * scene.step;
        int32_t v = testing::evaluate(program.tree.root(), *program.symbols, frame);
        if (frame.readBeforeStore || frame.divisionOverflow) return false;
        picture.push_back(static_cast<uint8_t>(v));
      }
    }
    return true;
  }

  std::mt19937 random_{1234};
};

// The code generators to compare: the one of the i386 build, or each lane set of a 64-bit one.
std::vector<int> codeVariants() {
#if defined(__x86_64__)
  std::vector<int> variants;
  for (codegen_x64::LaneSet set : codegen_x64::laneSetsOfThisProcessor()) variants.push_back(static_cast<int>(set));
  return variants;
#else
  return {0};
#endif
}

void useCodeVariant(int variant) {
#if defined(__x86_64__)
  codegen_x64::setLaneSetForTesting(static_cast<codegen_x64::LaneSet>(variant));
#else
  (void)variant;
#endif
}

std::string variantName(int variant) {
#if defined(__x86_64__)
  return std::string(codegen_x64::laneSetName(static_cast<codegen_x64::LaneSet>(variant)));
#else
  (void)variant;
  return "IA-32";
#endif
}

// ZARNO_DIFFERENTIAL_TREES and ZARNO_DIFFERENTIAL_SEED make longer or other runs than CI's.
int environmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

TEST_F(DifferentialTest, CompiledCodeComputesWhatTheReferenceEvaluatorDoes) {
  const int trees = environmentNumber("ZARNO_DIFFERENTIAL_TREES", 2500);
  testing::RandomTreeGenerator generator(static_cast<uint32_t>(environmentNumber("ZARNO_DIFFERENTIAL_SEED", 99)));
  random_.seed(static_cast<uint32_t>(environmentNumber("ZARNO_DIFFERENTIAL_SEED", 1234)));
  int compared = 0, skipped = 0;
  for (int i = 0; i < trees; ++i) {
    StatementProgram program;
    program.symbols = std::make_unique<language::SymbolTable>();
    program.tree = generator.statement(*program.symbols, {.maxDepth = 5});
    if (!testing::comparableWithReference(program.tree.root())) {
      ++skipped;
      continue;
    }
    commonSubexpressions = i % 3 != 0;
    const std::string text = language::printToString(program.tree.root(), *program.symbols);

    Scene scene;
    scene.step = 1 + i % 4;
    scene.width = scene.step * (1 + static_cast<int32_t>(random_() % 23));
    scene.height = scene.step * (1 + static_cast<int32_t>(random_() % 9));
    if (i % 50 == 0) {  // the theta and rad grids
      scene.width = scene.height = 256;
      scene.step = 1 << (i % 3);
    }
    scene.bottomUp = i % 2 == 0;
    scene.t = static_cast<int32_t>(random_() % 1000);
    scene.xm = static_cast<int32_t>(random_() % 300) - 20;
    scene.ym = static_cast<int32_t>(random_() % 300) - 20;
    if (i % 7 == 0) {
      scene.palettePass = true;
      scene.width = 256;
      scene.height = 1;
      scene.step = 1;
      scene.bottomUp = false;
      scene.channel = static_cast<int32_t>(random_() % 3);
    }
    SourcePicture source(random_, 1 + static_cast<int32_t>(random_() % 40), 1 + static_cast<int32_t>(random_() % 30));
    std::vector<uint8_t> previousTopDown(static_cast<size_t>(scene.columns()) * scene.rows());
    for (uint8_t& v : previousTopDown) v = static_cast<uint8_t>(random_());
    std::vector<uint8_t> previous(static_cast<size_t>(scene.stride()) * scene.rows(), 0);
    for (int32_t row = 0; row < scene.rows(); ++row) {
      std::copy_n(previousTopDown.begin() + static_cast<ptrdiff_t>(row) * scene.columns(), scene.columns(),
                  previous.begin() + static_cast<ptrdiff_t>(scene.memoryRow(row) * scene.stride()));
    }

    std::vector<uint8_t> expected;
    if (!referencePicture(program, scene, source, previousTopDown, expected)) {
      ++skipped;
      continue;
    }
    setProcessorCountForTesting(i % 5 == 0 ? 3 : 1);
    for (int variant : codeVariants()) {
      useCodeVariant(variant);
      ASSERT_TRUE(compileStatement(program)) << text;
      std::vector<uint8_t> actual = compiledPicture(program, scene, source, previous, i % 4 == 1);
      ASSERT_EQ(program.faultCode, 0u) << text << " (" << variantName(variant) << ")";
      ASSERT_EQ(actual, expected) << text << " (" << variantName(variant) << ")\n" << scene.width << "x"
                                  << scene.height << " step " << scene.step
                                  << (scene.bottomUp ? " bottom-up" : " top-down")
                                  << (scene.palettePass ? " palette pass" : "");
    }
    ++compared;
  }
  // The exclusions must leave most trees in.
  EXPECT_GT(compared, trees * 6 / 10) << skipped << " skipped";
  std::printf("%d trees compared, %d left out\n", compared, skipped);
}

}  // namespace
}  // namespace zarno::codegen
