// Compiled code against the reference evaluator on fuzzed statements: every pixel of a few
// small pictures (image passes in both storage orders and with block sizes, in bands on several
// threads, over the rad and theta grids, and a palette pass) must come out as the reference
// evaluator computes it, with and without common subexpressions. A 64-bit build checks its
// x86-64 code with every lane set the processor has (SSE2, and AVX2 where it runs).
//
// Left out, as in the unit tests' differential test, because the language leaves them open:
// statements that call `rand`, statements where one operand of an operator declares a variable
// that the other operand reads or declares, and pictures in which a pixel (a fill pixel at a
// row's end included) reads a variable before storing it or divides the most negative number
// by -1 at run time.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codegen/frame_runner.h"
#include "codegen/statement_compiler.h"
#include "codegen/statement_program.h"
#if defined(__x86_64__)
#include "codegen_x64/lane_set.h"
#endif
#include "fuzz_support.h"
#include "language/builtin_functions.h"
#include "language/lookup_tables.h"
#include "language/node_kind_info.h"
#include "language/printer.h"
#include "reference/reference_evaluator.h"
#include "support/reference_comparable.h"
#include "signals/palette_source.h"
#include "signals/sound_arrays.h"

namespace zarno::fuzz {
namespace {

using codegen::StatementProgram;
using language::ExprNode;
using language::NodeKind;

constexpr size_t kMaxInput = 4095;

// One picture to compute: the coordinate space, the storage order, the threads and the inputs.
struct Scene {
  int32_t width;  // full-resolution, a multiple of step
  int32_t height;
  int32_t step;
  bool bottomUp;
  bool palettePass;  // a one-row pass over the 256 palette entries
  int processors;
  bool forceThreads;
  int32_t columns() const { return width / step; }
  int32_t rows() const { return height / step; }
  int32_t stride() const { return (columns() + 3) / 4 * 4; }
  size_t memoryRow(int32_t row) const { return static_cast<size_t>(bottomUp ? rows() - 1 - row : row); }
};

constexpr Scene kScenes[] = {
    {16, 8, 1, true, false, 1, false},
    {24, 15, 3, false, false, 1, true},    // four bands on the workers
    {256, 1, 1, false, true, 1, false},    // a palette pass
    {256, 256, 16, true, false, 3, false}, // the rad and theta grids, three bands
    {22, 10, 2, true, false, 1, false},
};

// Everything a scene reads besides the statement, the same for every input.
struct Inputs {
  // The source picture in the packed-bitmap layout generated code reads, and top-down.
  int32_t sourceWidth = 7, sourceHeight = 5, sourceStride = 8;
  std::vector<uint8_t> block;
  std::vector<uint8_t> sourceTopDown;
  std::vector<uint8_t> previousTopDown;  // as large as any scene's picture

  Inputs() {
    std::mt19937 random(20240611);
    block.assign(1064 + static_cast<size_t>(sourceStride) * sourceHeight, 0);
    for (size_t i = 40; i < 1064; ++i) block[i] = static_cast<uint8_t>(random());
    sourceTopDown.resize(static_cast<size_t>(sourceWidth) * sourceHeight);
    for (int32_t y = 0; y < sourceHeight; ++y) {
      for (int32_t x = 0; x < sourceWidth; ++x) {
        const uint8_t v = static_cast<uint8_t>(random());
        sourceTopDown[static_cast<size_t>(y) * sourceWidth + x] = v;
        block[1064 + static_cast<size_t>(sourceHeight - 1 - y) * sourceStride + x] = v;
      }
    }
    previousTopDown.resize(256 * 256);
    for (uint8_t& v : previousTopDown) v = static_cast<uint8_t>(random());
    signals::SoundArrays& sound = signals::soundArrays();
    for (int i = 0; i < 256; ++i) {
      sound.waveform[i][0] = static_cast<uint8_t>(random());
      sound.waveform[i][1] = static_cast<uint8_t>(random());
      sound.spectrum[i] = static_cast<uint8_t>(random());
      sound.volume[i] = static_cast<uint8_t>(random());
    }
  }

  codegen::SourceImageRecord sourceRecord() const {
    codegen::SourceImageRecord r{};
    r.header = block.data();
    r.bits = block.data() + 1064;
    r.width = sourceWidth;
    r.height = sourceHeight;
    r.stride = sourceStride;
    return r;
  }
};

const Inputs& inputs() {
  static const Inputs* shared = new Inputs;
  return *shared;
}

// The time and mouse of a scene, varied with the input so that they are not always the same.
struct Moment {
  int32_t t, xm, ym, channel;
};

std::vector<uint8_t> compiledPicture(StatementProgram& program, const Scene& scene, const Moment& moment) {
  const Inputs& in = inputs();
  // The previous image in the scene's storage order, taken from the shared top-down cells.
  std::vector<uint8_t> previous(static_cast<size_t>(scene.stride()) * scene.rows(), 0);
  for (int32_t row = 0; row < scene.rows(); ++row) {
    for (int32_t column = 0; column < scene.columns(); ++column) {
      previous[scene.memoryRow(row) * scene.stride() + column] = in.previousTopDown[static_cast<size_t>(row) * scene.columns() + column];
    }
  }
  std::vector<uint8_t> image(static_cast<size_t>(scene.stride()) * scene.rows(), 0xCD);
  codegen::EvalFrame frame{};
  const codegen::SourceImageRecord record = in.sourceRecord();
  const language::LookupTables& tables = language::lookupTables();
  const codegen::LookupTablePair pair{tables.radGrid.data(), tables.thetaGrid.data()};
  const bool grids = scene.width == 256 && scene.height == 256;
  codegen::fillFrame(frame, program, image.data(), scene.width, scene.height, scene.step, scene.bottomUp, moment.t, 256,
                     moment.xm, moment.ym, scene.palettePass ? moment.channel : 0, &record, grids ? &pair : nullptr,
                     scene.palettePass ? nullptr : previous.data());
  codegen::setProcessorCountForTesting(scene.processors);
  codegen::runImage(program, frame, scene.forceThreads);
  codegen::setProcessorCountForTesting(0);
  std::vector<uint8_t> picture;
  for (int32_t row = 0; row < scene.rows(); ++row) {
    const uint8_t* line = image.data() + scene.memoryRow(row) * scene.stride();
    picture.insert(picture.end(), line, line + scene.columns());
  }
  return picture;
}

// False when a pixel reads a variable before storing it or overflows a division.
bool referencePicture(const StatementProgram& program, const Scene& scene, const Moment& moment,
                      std::vector<uint8_t>& picture) {
  const Inputs& in = inputs();
  const signals::ColorTablePalette palette(std::span(in.block.data() + 40, 1024));
  testing::ReferenceFrame frame;
  frame.t = moment.t;
  frame.T = 256;
  frame.xm = moment.xm;
  frame.ym = moment.ym;
  frame.X = scene.width;
  frame.Y = scene.height;
  frame.channel = scene.palettePass ? moment.channel : 0;
  frame.sound = signals::soundArrays();
  frame.source = testing::ReferenceSource{in.sourceWidth, in.sourceHeight, in.sourceTopDown, &palette};
  if (!scene.palettePass) {
    frame.previous = testing::ReferencePreviousImage{
        scene.columns(), scene.rows(), scene.step,
        std::span(in.previousTopDown.data(), static_cast<size_t>(scene.columns()) * scene.rows())};
  }
  picture.clear();
  for (int32_t row = 0; row < scene.rows(); ++row) {
    // Generated code stores whole words, so it also computes the fill pixels at the row's end,
    // and an overflowing division there ends the band as well.
    for (int32_t column = 0; column < scene.stride(); ++column) {
      frame.x = column * scene.step;
      frame.y = row * scene.step;
      const int32_t v = testing::evaluate(program.tree.root(), *program.symbols, frame);
      if (frame.readBeforeStore || frame.divisionOverflow) return false;
      if (column < scene.columns()) picture.push_back(static_cast<uint8_t>(v));
    }
  }
  return true;
}

void compare(StatementProgram& program, const Scene& scene, const Moment& moment, const std::string& text,
             bool sharing) {
  std::vector<uint8_t> expected;
  if (!referencePicture(program, scene, moment, expected)) return;
  const std::vector<uint8_t> actual = compiledPicture(program, scene, moment);
  const std::string where = quoted(text) + " on " + std::to_string(scene.width) + "x" + std::to_string(scene.height) +
                            " step " + std::to_string(scene.step) + (scene.bottomUp ? " bottom-up" : " top-down") +
                            (scene.palettePass ? " palette pass" : "") + " t " + std::to_string(moment.t) + " xm " +
                            std::to_string(moment.xm) + " ym " + std::to_string(moment.ym) +
                            (sharing ? "" : " without common subexpressions");
  ZARNO_FUZZ_EXPECT(program.faultCode == 0, "generated code faulted (code " + std::to_string(program.faultCode) + "): " + where);
  for (size_t i = 0; i < expected.size(); ++i) {
    ZARNO_FUZZ_EXPECT(actual[i] == expected[i],
                      "pixel (" + std::to_string(static_cast<int32_t>(i) % scene.columns()) + ", " +
                          std::to_string(static_cast<int32_t>(i) / scene.columns()) + ") is " + std::to_string(actual[i]) +
                          ", the reference evaluator gives " + std::to_string(expected[i]) + ": " + where);
  }
}

uint32_t hashOf(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarno::fuzz::privateDirectory();  // a faulting statement writes its diagnosis file there
  zarno::fuzz::inputs();
  return 0;
}

namespace zarno::fuzz {
namespace {

void testStatement(const std::string& text, const uint8_t* data, size_t size, const std::string& variant) {
  StatementProgram program;
  language::ParseError error;
  codegen::commonSubexpressions = true;
  const char* cursor = text.c_str();
  if (!program.compileText(cursor, error)) return;
  if (!testing::comparableWithReference(program.tree.root())) return;
  const std::string statement = language::printToString(program.tree.root(), *program.symbols) + variant;

  const uint32_t h = hashOf(data, size);
  const Moment moment{static_cast<int32_t>(h % 1000), static_cast<int32_t>((h >> 10) % 300) - 20,
                      static_cast<int32_t>((h >> 19) % 300) - 20, static_cast<int32_t>((h >> 29) % 3)};
  for (const Scene& scene : kScenes) compare(program, scene, moment, statement, true);

  StatementProgram plain;
  codegen::commonSubexpressions = false;
  cursor = text.c_str();
  const bool compiled = plain.compileText(cursor, error);
  codegen::commonSubexpressions = true;
  ZARNO_FUZZ_EXPECT(compiled, "compiles only with common subexpressions: " + quoted(statement));
  compare(plain, kScenes[0], moment, statement, false);
  compare(plain, kScenes[4], moment, statement, false);
}

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  if (size > kMaxInput) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
#if defined(__x86_64__)
  for (codegen_x64::LaneSet set : codegen_x64::laneSetsOfThisProcessor()) {
    codegen_x64::setLaneSetForTesting(set);
    testStatement(text, data, size, " (" + std::string(codegen_x64::laneSetName(set)) + ")");
  }
  codegen_x64::resetLaneSetForTesting();
#else
  testStatement(text, data, size, "");
#endif
  return 0;
}
