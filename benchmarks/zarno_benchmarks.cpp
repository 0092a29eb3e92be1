// How fast Zarno is: the cost per pixel of compiled benes next to the same formulas as
// optimised C++, in muparser and in the reference tree interpreter; frames per second of the
// renderer on one and on several threads, images by size on one and on all processors, and the
// Bene Browser's grid of previews; and the cost of compiling a statement. Beside them,
// the figures that say where time goes: kernels that do the work generated code must do, the
// cost of handing out bands, and the speed-up the machine itself gives independent threads.
//
// Before anything is timed, every other implementation is checked against the compiled code on
// the same pixels, and after timing each image is compared again, so that a ratio never compares
// different work. A summary with the medians, the ratios and the speed-ups follows the table.

#include <benchmark/benchmark.h>
#if ZARNO_HAVE_MUPARSER
#include <muParser.h>
#endif
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codegen/band_pool.h"
#include "codegen/eval_frame.h"
#include "codegen/frame_runner.h"
#include "codegen/statement_program.h"
#include "cpp_kernels.h"
#include "language/expr_node.h"
#include "language/lookup_tables.h"
#include "language/parse_error.h"
#include "language/parser.h"
#include "language/symbol_table.h"
#include "library/library_files.h"
#include "platform/executable_memory.h"
#include "reference/reference_evaluator.h"
#include "render/bene_renderer.h"

namespace zarno::benchmarks {
namespace {

using codegen::StatementProgram;

constexpr int32_t kTime = 37;  // t of every measured frame: sin(x+t) and friends must not start at 0
constexpr int32_t kTimeSpan = 256;

struct Bene {
  const char* id;
  const char* text;      // bene language
  const char* muparser;  // the same formula for muparser, with the integer functions defined below
  Kernel kernel;      // g++ -O2, scalar
  Kernel vectorised;  // g++ -O3 -march=native
  bool inMeans;   // the floor bene only shows the fixed cost of a pixel: loop, packing, store
  bool rendered;  // also measured in frames per second
};

const Bene kSuite[] = {
    {"floor", "x", "x", kernelIdentity, vectorised::kernelIdentity, false, false},
    {"product", "x*y", "x*y", kernelProduct, vectorised::kernelProduct, true, true},
    {"squares", "(x*x+y*y)>>4", "shr(x*x+y*y,4)", kernelSquares, vectorised::kernelSquares, true, false},
    {"sincos", "sin(x+t)+cos(y)", "sin(x+t)+cos(y)", kernelSineCosine, vectorised::kernelSineCosine, true, true},
    {"remainder", "x%(y+1)", "mod(x,y+1)", kernelRemainder, vectorised::kernelRemainder, true, false},
    {"polar", "theta(x,y)+rad(x,y)", "theta(x,y)+rad(x,y)", kernelPolar, vectorised::kernelPolar, true, false},
    {"mixed", "(x*3^sin(x-t))+(cos(y)&x|y)-tri(x)%7+(x<y?x:y)",
     "bxor(x*3,sin(x-t))+bor(band(cos(y),x),y)-mod(tri(x),7)+(x<y?x:y)", kernelMixed, vectorised::kernelMixed, true,
     true},
    {"previous", "{x+1,y}+1", "prev(x+1,y)+1", kernelPrevious, vectorised::kernelPrevious, true, false},
};
constexpr size_t kBeneCount = std::size(kSuite);

struct Size {
  int32_t width;
  int32_t height;
  std::string label() const { return std::to_string(width) + "x" + std::to_string(height); }
};
// The one size where theta and rad read the 256 x 256 grids, and a full HD window.
const Size kSizes[] = {{256, 256}, {1920, 1080}};
constexpr size_t kSizeCount = std::size(kSizes);
bool hasGrids(const Size& size) { return size.width == 256 && size.height == 256; }

// One image size with the previous frame that `{x,y}` reads, stored bottom-up as the renderer's
// surfaces are.
struct Scene {
  Size size;
  int32_t stride;
  std::vector<uint8_t> previous;
  std::vector<uint8_t> previousTopDown;  // the same pixels, row 0 first, for the reference evaluator

  explicit Scene(Size s) : size(s), stride((s.width + 3) / 4 * 4) {
    std::mt19937 random(static_cast<uint32_t>(s.width * 7919 + s.height));
    previous.assign(bytes(), 0);
    previousTopDown.assign(pixels(), 0);
    for (int32_t y = 0; y < s.height; ++y) {
      for (int32_t x = 0; x < s.width; ++x) {
        const uint8_t v = static_cast<uint8_t>(random());
        previous[offset(x, y)] = v;
        previousTopDown[static_cast<size_t>(y) * s.width + x] = v;
      }
    }
  }
  size_t bytes() const { return static_cast<size_t>(stride) * size.height; }
  size_t pixels() const { return static_cast<size_t>(size.width) * size.height; }
  size_t offset(int32_t x, int32_t y) const { return static_cast<size_t>(size.height - 1 - y) * stride + x; }

  KernelImage kernelImage(uint8_t* pixels) const {
    return KernelImage{pixels, size.width, size.height, stride, true, kTime, previous.data()};
  }
  codegen::EvalFrame frame(StatementProgram& program, uint8_t* pixels) const {
    codegen::EvalFrame frame{};
    const language::LookupTables& tables = language::lookupTables();
    const codegen::LookupTablePair pair{tables.radGrid.data(), tables.thetaGrid.data()};
    codegen::fillFrame(frame, program, pixels, size.width, size.height, 1, true, kTime, kTimeSpan, 0, 0, 0, nullptr,
                       hasGrids(size) ? &pair : nullptr, previous.data());
    return frame;
  }
  testing::ReferenceFrame referenceFrame() const {
    testing::ReferenceFrame frame = testing::ReferenceFrame::imagePixel(0, 0, size.width, size.height);
    frame.t = kTime;
    frame.T = kTimeSpan;
    frame.previous = testing::ReferencePreviousImage{size.width, size.height, 1, previousTopDown};
    return frame;
  }
};

#if ZARNO_HAVE_MUPARSER
// ---- muparser ------------------------------------------------------------------------------
//
// muparser computes in doubles. Every benchmark formula stays far below 2^53, so its values are
// exact integers; the integer operators it lacks are functions that go through 32 bits.

struct alignas(64) MuparserInputs {
  double x = 0;
  double y = 0;
  double t = kTime;
  KernelImage image;  // what theta, rad and prev read: the size and the previous frame
  const language::LookupTables* tables = nullptr;
};
MuparserInputs muInputs;  // callbacks are plain functions; the benchmarks run on one thread

// Exact for the integers muparser computes here (|v| < 2^51) and wrapping like 32-bit arithmetic:
// adding 1.5 * 2^52 puts the integer into the low bits of the mantissa. A truncating conversion
// would switch the x87 control word twice per call, which is most of a callback's time.
int32_t toInt(double v) {
  const double shifted = v + 6755399441055744.0;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}
double muSin(double a) { return muInputs.tables->sine[toInt(a) & 255]; }
double muCos(double a) { return muInputs.tables->cosine[toInt(a) & 255]; }
double muTri(double a) { return rules::tri(toInt(a)); }
double muShr(double a, double b) { return rules::shr(toInt(a), toInt(b)); }
double muMod(double a, double b) { return rules::mod(toInt(a), toInt(b)); }
double muAnd(double a, double b) { return toInt(a) & toInt(b); }
double muOr(double a, double b) { return toInt(a) | toInt(b); }
double muXor(double a, double b) { return toInt(a) ^ toInt(b); }
double muTheta(double x, double y) {
  return rules::theta(toInt(x), toInt(y), muInputs.image.width / 2, muInputs.image.height / 2);
}
double muRad(double x, double y) {
  return rules::rad(muInputs.tables->squareRoot.data(), toInt(x), toInt(y), muInputs.image.width / 2,
                    muInputs.image.height / 2);
}
double muPrevious(double x, double y) { return rules::previousPixel(muInputs.image, toInt(x), toInt(y)); }

class MuparserBene {
 public:
  explicit MuparserBene(const char* formula) {
    parser_.DefineVar("x", &muInputs.x);
    parser_.DefineVar("y", &muInputs.y);
    parser_.DefineVar("t", &muInputs.t);
    // The bene meanings replace muparser's own sin and cos.
    parser_.DefineFun("sin", muSin);
    parser_.DefineFun("cos", muCos);
    parser_.DefineFun("tri", muTri);
    parser_.DefineFun("shr", muShr);
    parser_.DefineFun("mod", muMod);
    parser_.DefineFun("band", muAnd);
    parser_.DefineFun("bor", muOr);
    parser_.DefineFun("bxor", muXor);
    parser_.DefineFun("theta", muTheta);
    parser_.DefineFun("rad", muRad);
    // Reads the previous frame, so it must never be folded into a constant.
    parser_.DefineFun("prev", muPrevious, false);
    parser_.SetExpr(formula);
    parser_.Eval();  // the first evaluation parses; later ones run the byte code
  }
  uint8_t pixel(int32_t x, int32_t y) {
    muInputs.x = x;
    muInputs.y = y;
    return static_cast<uint8_t>(toInt(parser_.Eval()));
  }

 private:
  mu::Parser parser_;
};
#endif

// ---- what every benchmark shares -----------------------------------------------------------

struct Suite {
  std::vector<Scene> scenes;
  std::vector<std::unique_ptr<StatementProgram>> programs;  // one per bene, compiled once
#if ZARNO_HAVE_MUPARSER
  std::vector<std::unique_ptr<MuparserBene>> muparser;
#endif
  std::vector<int> nodes;                                   // tree nodes per bene
  std::vector<std::vector<std::vector<uint8_t>>> compiled;  // [size][bene]: the compiled image
};
Suite suite;

size_t beneIndex(std::string_view id) {
  for (size_t b = 0; b < kBeneCount; ++b) {
    if (id == kSuite[b].id) return b;
  }
  std::abort();
}

// Kernels that compute a suite bene's values the way generated code must, to show where its
// time goes.
struct Explanation {
  const char* id;
  const char* bene;  // the suite bene whose values it computes
  const char* what;
  Kernel kernel;
  bool onGrids;  // also at 256 x 256, where theta and rad read the grids instead
};
// The block size of every measured image, read where the optimiser cannot see it.
volatile int32_t blockSizeOne = 1;
void previousAtRunTimeBlockSize(const KernelImage& image) { kernelPreviousAnyBlockSize(image, blockSizeOne); }
const Explanation kExplanations[] = {
    {"previous_any_block", "previous", "C++ dividing by a block size known at run time", previousAtRunTimeBlockSize,
     true},
    {"polar_out_of_line", "polar", "C++ calling the out-of-line built-ins", kernelPolarOutOfLine, false},
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "zarno_benchmarks: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

int nodeCount(language::ExprNode* root) {
  int count = 0;
  language::walk(
      root,
      [](language::ExprNode*, void* context) {
        ++*static_cast<int*>(context);
        return language::kAllChildren;
      },
      &count, false);
  return count;
}

void prepareSuite() {
#if ZARNO_HAVE_MUPARSER
  muInputs.tables = &language::lookupTables();
#endif
  for (const Size& size : kSizes) suite.scenes.emplace_back(size);
  for (const Bene& bene : kSuite) {
    auto program = std::make_unique<StatementProgram>();
    language::ParseError error;
    const char* position = bene.text;
    if (!program->compileText(position, error)) {
      fail(std::string("bene ") + bene.text + " does not compile: " + std::string(error.message()));
    }
    suite.nodes.push_back(nodeCount(program->tree.root()));
    suite.programs.push_back(std::move(program));
#if ZARNO_HAVE_MUPARSER
    try {
      suite.muparser.push_back(std::make_unique<MuparserBene>(bene.muparser));
    } catch (const mu::Parser::exception_type& e) {
      fail(std::string("muparser rejects ") + bene.muparser + ": " + e.GetMsg());
    }
#endif
  }
}

void useScene([[maybe_unused]] const Scene& scene) {
#if ZARNO_HAVE_MUPARSER
  muInputs.image = scene.kernelImage(nullptr);
#endif
}

uint8_t referencePixel(const StatementProgram& program, testing::ReferenceFrame& frame, int32_t x, int32_t y) {
  frame.x = x;
  frame.y = y;
  return static_cast<uint8_t>(testing::evaluate(program.tree.root(), *program.symbols, frame));
}

// The compiled image is the yardstick: C++ must match it everywhere, muparser and the reference
// evaluator on every pixel of the small image and on a spread sample of the large one (borders
// included, where `{x+1,y}` leaves the image).
void checkAgreement() {
  size_t sampled = 0;
  suite.compiled.assign(kSizeCount, std::vector<std::vector<uint8_t>>(kBeneCount));
  for (size_t s = 0; s < kSizeCount; ++s) {
    const Scene& scene = suite.scenes[s];
    const int32_t w = scene.size.width;
    const int32_t h = scene.size.height;
    useScene(scene);
    for (size_t b = 0; b < kBeneCount; ++b) {
      const Bene& bene = kSuite[b];
      StatementProgram& program = *suite.programs[b];
      const std::string where = std::string("bene ") + bene.text + " at " + scene.size.label();
      std::vector<uint8_t> compiled(scene.bytes(), 0xCD);
      std::vector<uint8_t> cpp(scene.bytes(), 0x5A);
      std::vector<uint8_t> vectorisedCpp(scene.bytes(), 0x3C);
      codegen::runRows(scene.frame(program, compiled.data()));
      if (program.faultCode != 0) fail(where + ": compiled code faulted");
      suite.compiled[s][b] = compiled;
      bene.kernel(scene.kernelImage(cpp.data()));
      bene.vectorised(scene.kernelImage(vectorisedCpp.data()));
      testing::ReferenceFrame frame = scene.referenceFrame();
      auto disagree = [&](const char* who, int32_t x, int32_t y, int value) {
        fail(where + ", pixel (" + std::to_string(x) + "," + std::to_string(y) + "): compiled code gives " +
             std::to_string(compiled[scene.offset(x, y)]) + ", " + who + " gives " + std::to_string(value));
      };
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t expected = compiled[scene.offset(x, y)];
          if (vectorisedCpp[scene.offset(x, y)] != expected) disagree("C++ -O3", x, y, vectorisedCpp[scene.offset(x, y)]);
          if (cpp[scene.offset(x, y)] != expected) disagree("C++", x, y, cpp[scene.offset(x, y)]);
          const bool border = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
          if (scene.pixels() > 65536 && !border && (x * 31 + y * 17) % 61 != 0) continue;
          ++sampled;
#if ZARNO_HAVE_MUPARSER
          const uint8_t mu = suite.muparser[b]->pixel(x, y);
          if (mu != expected) disagree("muparser", x, y, mu);
#endif
          const uint8_t reference = referencePixel(program, frame, x, y);
          if (reference != expected) disagree("the reference evaluator", x, y, reference);
        }
      }
    }
  }
  for (size_t s = 0; s < kSizeCount; ++s) {
    const Scene& scene = suite.scenes[s];
    for (const Explanation& e : kExplanations) {
      const std::vector<uint8_t>& compiled = suite.compiled[s][beneIndex(e.bene)];
      std::vector<uint8_t> cpp(scene.bytes(), 0x5A);
      e.kernel(scene.kernelImage(cpp.data()));
      for (int32_t y = 0; y < scene.size.height; ++y) {
        for (int32_t x = 0; x < scene.size.width; ++x) {
          if (cpp[scene.offset(x, y)] != compiled[scene.offset(x, y)]) {
            fail(std::string(e.id) + " at " + scene.size.label() + ", pixel (" + std::to_string(x) + "," +
                 std::to_string(y) + "): compiled code gives " + std::to_string(compiled[scene.offset(x, y)]) +
                 ", the kernel " + std::to_string(cpp[scene.offset(x, y)]));
          }
        }
      }
    }
  }
  std::printf(
      "Agreement: %zu benes at %zu sizes; C++ on every pixel, muparser and the reference evaluator on %zu "
      "pixels, the %zu explaining kernels on every pixel: all equal to compiled code.\n",
      kBeneCount, kSizeCount, sampled, std::size(kExplanations));
}

// ---- the benchmarks ------------------------------------------------------------------------

// After the timing, the image must still be the compiled one: a run that went wrong is no figure.
void checkImage(benchmark::State& state, const std::vector<uint8_t>& pixels, size_t b, size_t s) {
  const Scene& scene = suite.scenes[s];
  const std::vector<uint8_t>& compiled = suite.compiled[s][b];
  for (int32_t row = 0; row < scene.size.height; ++row) {
    const size_t start = static_cast<size_t>(row) * scene.stride;
    if (!std::equal(pixels.begin() + start, pixels.begin() + start + scene.size.width, compiled.begin() + start)) {
      state.SkipWithError("the image differs from the compiled one");
      return;
    }
  }
}

// ns per pixel as a plain counter: an inverted rate of pixels gives seconds per pixel.
void countPixels(benchmark::State& state, const Scene& scene) {
  state.counters["time/px"] = benchmark::Counter(
      static_cast<double>(scene.pixels()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void compiledImage(benchmark::State& state, size_t b, size_t s) {
  const Scene& scene = suite.scenes[s];
  std::vector<uint8_t> pixels(scene.bytes());
  const codegen::EvalFrame frame = scene.frame(*suite.programs[b], pixels.data());
  for (auto _ : state) {
    codegen::runRows(frame);
    benchmark::ClobberMemory();
  }
  checkImage(state, pixels, b, s);  // a fault would have stopped a band early
  countPixels(state, scene);
}

void cppImage(benchmark::State& state, size_t b, size_t s, bool vectorised) {
  const Scene& scene = suite.scenes[s];
  std::vector<uint8_t> pixels(scene.bytes());
  const KernelImage image = scene.kernelImage(pixels.data());
  const Kernel kernel = vectorised ? kSuite[b].vectorised : kSuite[b].kernel;
  for (auto _ : state) {
    kernel(image);
    benchmark::ClobberMemory();
  }
  checkImage(state, pixels, b, s);
  countPixels(state, scene);
}

void explanationImage(benchmark::State& state, size_t e, size_t s) {
  const Scene& scene = suite.scenes[s];
  std::vector<uint8_t> pixels(scene.bytes());
  const KernelImage image = scene.kernelImage(pixels.data());
  for (auto _ : state) {
    kExplanations[e].kernel(image);
    benchmark::ClobberMemory();
  }
  checkImage(state, pixels, beneIndex(kExplanations[e].bene), s);
  countPixels(state, scene);
}

// The interpreters fill the image in the same memory order as the row loop.
template <typename Pixel>
void interpretedImage(benchmark::State& state, size_t b, size_t s, Pixel pixel) {
  const Scene& scene = suite.scenes[s];
  std::vector<uint8_t> pixels(scene.bytes());
  const int32_t w = scene.size.width;
  const int32_t h = scene.size.height;
  for (auto _ : state) {
    for (int32_t row = 0; row < h; ++row) {
      uint8_t* out = pixels.data() + static_cast<size_t>(row) * scene.stride;
      const int32_t y = h - 1 - row;
      for (int32_t x = 0; x < w; ++x) out[x] = pixel(x, y);
    }
    benchmark::ClobberMemory();
  }
  checkImage(state, pixels, b, s);
  countPixels(state, scene);
}

#if ZARNO_HAVE_MUPARSER
void muparserImage(benchmark::State& state, size_t b, size_t s) {
  useScene(suite.scenes[s]);
  MuparserBene& bene = *suite.muparser[b];
  interpretedImage(state, b, s, [&bene](int32_t x, int32_t y) { return bene.pixel(x, y); });
}
#endif

void referenceImage(benchmark::State& state, size_t b, size_t s) {
  const StatementProgram& program = *suite.programs[b];
  testing::ReferenceFrame frame = suite.scenes[s].referenceFrame();
  interpretedImage(state, b, s, [&](int32_t x, int32_t y) { return referencePixel(program, frame, x, y); });
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A whole frame as the visualiser asks for it: palette pass and image, in bands over `threads`
// processors (0: all the machine has).
void renderFrames(benchmark::State& state, size_t b, size_t s, int threads) {
  codegen::setProcessorCountForTesting(threads);
  render::BeneRenderer renderer;
  std::string text = kSuite[b].text;
  language::ParseError error;
  const Size size = kSizes[s];
  if (!renderer.loadBene("benchmark", text, error) ||
      !renderer.initRenderer(size.width, size.height, 1, kTimeSpan, nullptr) || !renderer.renderBene(0, 0, false)) {
    state.SkipWithError("the renderer did not take the bene");
    codegen::setProcessorCountForTesting(0);
    return;
  }
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    if (!renderer.renderBene(0, 0, false)) {
      state.SkipWithError("renderBene failed");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  // The processor time of all threads together: when it stays near the one-thread frame time,
  // the bands did no extra work and any missing speed-up was spent waiting.
  state.counters["cpu/frame"] = benchmark::Counter(processCpuSeconds() - cpuBefore, benchmark::Counter::kAvgIterations);
  state.counters["threads"] = codegen::processorCount();
  codegen::setProcessorCountForTesting(0);
}

// What handing out bands costs by itself: a whole image of 64 rows of four pixels is almost no
// work, so the time of runImage is starting the workers, waking them and waiting for them.
void bandHandOff(benchmark::State& state, int threads) {
  codegen::setProcessorCountForTesting(threads);
  StatementProgram& program = *suite.programs[beneIndex("floor")];  // `x`
  std::vector<uint8_t> pixels(4 * 64);
  codegen::EvalFrame frame{};
  codegen::fillFrame(frame, program, pixels.data(), 4, 64, 1, true, kTime, kTimeSpan, 0, 0, 0, nullptr, nullptr,
                     nullptr);
  codegen::runImage(program, frame, false);  // the pool grows outside the timed loop
  for (auto _ : state) {
    codegen::runImage(program, frame, false);
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = codegen::processorCount();
  codegen::setProcessorCountForTesting(0);
}

// The mechanism alone: the same nearly empty image forced into `bands` bands, whatever the
// band-count rule would choose, so that the time is releasing the workers and waiting for them.
void rawHandOff(benchmark::State& state, int bands) {
  StatementProgram& program = *suite.programs[beneIndex("floor")];
  std::vector<uint8_t> pixels(4 * 64);
  codegen::EvalFrame frame{};
  codegen::fillFrame(frame, program, pixels.data(), 4, 64, 1, true, kTime, kTimeSpan, 0, 0, 0, nullptr, nullptr,
                     nullptr);
  codegen::runInBands(frame, bands);  // the pool grows outside the timed loop
  for (auto _ : state) {
    codegen::runInBands(frame, bands);
    benchmark::ClobberMemory();
  }
  for (int32_t row = 0; row < 64; ++row) {
    if (pixels[static_cast<size_t>(row) * 4 + 3] != 3) {
      state.SkipWithError("a band did not run");
      break;
    }
  }
  state.counters["bands"] = bands;
}

// Image sizes around the band-count rule's steps (kMinBandWork per band).
const Size kBandSizes[] = {{64, 64},   {128, 128}, {128, 256}, {256, 256},
                           {384, 384}, {512, 512}, {768, 768}, {1920, 1080}};
const char* const kBandBenes[] = {"floor", "product"};

// The processor counts the band and grid benchmarks compare: one, eight, and all of them (0).
// Every iteration times each of them in turn, so that the load of a shared machine, which drifts
// over seconds, weighs on all of them alike.
struct Comparison {
  const char* counter;
  int processors;
};
const Comparison kComparisons[] = {{"one", 1}, {"eight", 8}, {"all", 0}};

template <typename Work>
void compareProcessorCounts(benchmark::State& state, Work work) {
  double seconds[std::size(kComparisons)] = {};
  for (auto _ : state) {
    for (size_t c = 0; c < std::size(kComparisons); ++c) {
      codegen::setProcessorCountForTesting(kComparisons[c].processors);
      const auto start = std::chrono::steady_clock::now();
      work();
      seconds[c] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  codegen::setProcessorCountForTesting(0);
  for (size_t c = 0; c < std::size(kComparisons); ++c) {
    state.counters[kComparisons[c].counter] = benchmark::Counter(seconds[c], benchmark::Counter::kAvgIterations);
  }
}

// runImage of one statement into a bottom-up image, as the renderer's image pass makes it.
void bandedImage(benchmark::State& state, size_t b, Size size) {
  StatementProgram& program = *suite.programs[b];
  const int32_t stride = (size.width + 3) / 4 * 4;
  std::vector<uint8_t> expected(static_cast<size_t>(stride) * size.height);
  std::vector<uint8_t> pixels(expected.size());
  codegen::EvalFrame frame{};
  codegen::fillFrame(frame, program, expected.data(), size.width, size.height, 1, true, kTime, kTimeSpan, 0, 0, 0,
                     nullptr, nullptr, nullptr);
  codegen::runRows(frame);
  codegen::fillFrame(frame, program, pixels.data(), size.width, size.height, 1, true, kTime, kTimeSpan, 0, 0, 0,
                     nullptr, nullptr, nullptr);
  codegen::runImage(program, frame, false);  // the pool grows outside the timed loop
  compareProcessorCounts(state, [&] {
    codegen::runImage(program, frame, false);
    benchmark::ClobberMemory();
  });
  if (pixels != expected) state.SkipWithError("the image differs from the one-thread one");
  state.counters["bands"] = codegen::bandCount(size.width, size.height, false, program.pixelCost);
}

// The Bene Browser's page of previews: the first 16 benes of the built-in collection (in the
// library's name order), each a 64 x 64 renderer, rendered one after another.
constexpr size_t kPreviews = 16;
constexpr int32_t kPreviewSize = 64;
std::vector<std::string> previewBenes;
// Every bene of the collection, and every statement of them as a text of its own.
std::vector<std::pair<std::string, std::string>> collectionBenes;  // name, text
std::vector<std::string> collectionStatements;

// The collection as the visualiser loads it. Loading writes a temporary copy into the data
// directory, so it gets a directory of its own unless ZARNO_HOME names one.
void loadPreviewBenes() {
  std::string home;
  if (std::getenv("ZARNO_HOME") == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarno_benchmarks.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      home = pattern;
      setenv("ZARNO_HOME", home.c_str(), 1);
    }
  }
  library::BeneLibrary collection;
  library::loadBeneLibrary(collection, "/nonexistent/zarno.zar");
  for (size_t i = 0; i < collection.count() && previewBenes.size() < kPreviews; ++i) {
    const library::BeneRecord& record = *collection.record(i);
    if (!record.beneTextOrEmpty().empty()) previewBenes.emplace_back(record.beneTextOrEmpty());
  }
  for (size_t i = 0; i < collection.count(); ++i) {
    const library::BeneRecord& record = *collection.record(i);
    const std::string text(record.beneTextOrEmpty());
    if (text.empty()) continue;
    collectionBenes.emplace_back(std::string(record.nameText()), text);
    // The statements as compileText cuts them, each up to and with its ';'.
    for (const char* cursor = text.c_str(); *cursor != '\0';) {
      const char* start = cursor;
      StatementProgram program;
      language::ParseError error;
      if (!program.compileText(cursor, error) || cursor == start) break;
      collectionStatements.emplace_back(start, cursor);
    }
  }
  if (!home.empty()) {
    unsetenv("ZARNO_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
}

void previewGrid(benchmark::State& state) {
  std::vector<std::unique_ptr<render::BeneRenderer>> previews;
  for (const std::string& bene : previewBenes) {
    auto renderer = std::make_unique<render::BeneRenderer>();
    std::string text = bene;
    language::ParseError error;
    if (renderer->loadBene("preview", text, error) &&
        renderer->initRenderer(kPreviewSize, kPreviewSize, 1, kTimeSpan, nullptr)) {
      previews.push_back(std::move(renderer));
    }
  }
  if (previews.size() != kPreviews) {
    state.SkipWithError("fewer than 16 collection benes render");
    return;
  }
  for (auto& preview : previews) preview->renderBene(0, 0, false);
  compareProcessorCounts(state, [&] {
    for (auto& preview : previews) preview->renderBene(0, 0, false);
  });
  state.counters["previews"] = static_cast<double>(previews.size());
}

// Register arithmetic only, six dependency chains, no memory: about 10 ms of one core.
uint32_t spin(uint32_t seed) {
  uint32_t a = seed, b = 2, c = 3, d = 4, e = 5, f = 6;
  for (int i = 0; i < 8'000'000; ++i) {
    a = a * 3 + b;
    b ^= c >> 3;
    c += d * 5;
    d ^= e << 1;
    e += a;
    f = (f * 7) ^ c;
  }
  return a ^ b ^ c ^ d ^ e ^ f;
}

// What the machine gives N threads that share nothing: the ceiling of any band speed-up on it.
// On a shared or virtual machine it can be well below N.
void machineThreads(benchmark::State& state, int threads) {
  std::atomic<uint32_t> sink{0};
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&sink, i] { sink += spin(static_cast<uint32_t>(i)); });
    }
    for (std::thread& thread : running) thread.join();
  }
  benchmark::DoNotOptimize(sink.load());
  state.counters["threads"] = threads;
}

void compileTime(benchmark::State& state, size_t b) {
  StatementProgram program;
  language::ParseError error;
  for (auto _ : state) {
    const char* position = kSuite[b].text;
    if (!program.compileText(position, error)) {
      state.SkipWithError("compile failed");
      break;
    }
  }
  state.counters["time/stmt"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["code bytes"] = program.code ? program.code->size() : 0;
}

// Every statement of the collection compiled once per iteration, each timed on its own: the
// median and the 90th percentile of a statement's compile time.
void collectionCompileTime(benchmark::State& state) {
  std::vector<double> seconds;
  for (auto _ : state) {
    seconds.clear();
    for (const std::string& text : collectionStatements) {
      StatementProgram program;
      language::ParseError error;
      const char* position = text.c_str();
      const auto start = std::chrono::steady_clock::now();
      const bool compiled = program.compileText(position, error);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      benchmark::DoNotOptimize(compiled);
    }
  }
  if (seconds.empty()) {
    state.SkipWithError("no statements");
    return;
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["median/stmt"] = seconds[seconds.size() / 2];
  state.counters["p90/stmt"] = seconds[seconds.size() * 9 / 10];
  state.counters["statements"] = static_cast<double>(seconds.size());
}

// The collection's slowest bene at 1920 x 1080 (one frame of each on four threads, the second
// after a first that grows the pool), then its frames per second on four threads.
void slowestCollectionBene(benchmark::State& state) {
  constexpr int kThreads = 4;
  static size_t slowest = SIZE_MAX;
  codegen::setProcessorCountForTesting(kThreads);
  auto load = [](render::BeneRenderer& renderer, size_t i) {
    std::string text = collectionBenes[i].second;
    language::ParseError error;
    return renderer.loadBene("benchmark", text, error) && renderer.initRenderer(1920, 1080, 1, kTimeSpan, nullptr) &&
           renderer.renderBene(0, 0, false);
  };
  if (slowest == SIZE_MAX) {
    double worst = 0;
    for (size_t i = 0; i < collectionBenes.size(); ++i) {
      render::BeneRenderer renderer;
      if (!load(renderer, i)) continue;
      const auto start = std::chrono::steady_clock::now();
      renderer.renderBene(0, 0, false);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s > worst) {
        worst = s;
        slowest = i;
      }
    }
  }
  render::BeneRenderer renderer;
  if (slowest == SIZE_MAX || !load(renderer, slowest)) {
    state.SkipWithError("no collection bene renders");
    codegen::setProcessorCountForTesting(0);
    return;
  }
  for (auto _ : state) renderer.renderBene(0, 0, false);
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(collectionBenes[slowest].first);
  codegen::setProcessorCountForTesting(0);
}

// The parser alone, to split the compile time between parsing and code generation.
void parseTime(benchmark::State& state, size_t b) {
  language::ParseError error;
  for (auto _ : state) {
    language::SymbolTable symbols;
    const char* position = kSuite[b].text;
    language::ExprTree tree = language::parseStatement(position, symbols, error);
    benchmark::DoNotOptimize(tree.root());
  }
  state.counters["time/stmt"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The operating-system part of every compilation: map a page, write it, make it executable,
// unmap it.
void codePageTime(benchmark::State& state) {
  for (auto _ : state) {
    platform::ExecutableMemory memory(256);
    if (!memory) {
      state.SkipWithError("no executable memory");
      break;
    }
    memory.base()[0] = 0xC3;
    if (!memory.makeExecutable()) {
      state.SkipWithError("mprotect failed");
      break;
    }
    benchmark::DoNotOptimize(memory.base());
  }
  state.counters["time/stmt"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1, 2, 4, 8 up to what the machine has, and then all of it.
std::vector<int> threadCounts() {
  const int all = codegen::processorCount();
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8}) {
    if (n <= all) counts.push_back(n);
  }
  if (counts.back() != all) counts.push_back(all);
  return counts;
}

void registerBenchmarks() {
  for (size_t s = 0; s < kSizeCount; ++s) {
    const std::string size = "/" + kSizes[s].label();
    for (size_t b = 0; b < kBeneCount; ++b) {
      const std::string bene = kSuite[b].id;
      benchmark::RegisterBenchmark(("compiled/" + bene + size).c_str(), compiledImage, b, s)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("cpp/" + bene + size).c_str(), cppImage, b, s, false)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("cpp_o3/" + bene + size).c_str(), cppImage, b, s, true)->Unit(benchmark::kMicrosecond);
#if ZARNO_HAVE_MUPARSER
      benchmark::RegisterBenchmark(("muparser/" + bene + size).c_str(), muparserImage, b, s)
          ->Unit(benchmark::kMillisecond);
#endif
      benchmark::RegisterBenchmark(("reference/" + bene + size).c_str(), referenceImage, b, s)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (size_t s = 0; s < kSizeCount; ++s) {
    for (size_t e = 0; e < std::size(kExplanations); ++e) {
      if (hasGrids(kSizes[s]) && !kExplanations[e].onGrids) continue;
      const std::string name = std::string("explain/") + kExplanations[e].id + "/" + kSizes[s].label();
      benchmark::RegisterBenchmark(name.c_str(), explanationImage, e, s)->Unit(benchmark::kMicrosecond);
    }
  }
  const int all = codegen::processorCount();
  for (size_t s = 0; s < kSizeCount; ++s) {
    for (size_t b = 0; b < kBeneCount; ++b) {
      if (!kSuite[b].rendered) continue;
      for (int n : threadCounts()) {
        const std::string name =
            std::string("render/") + kSuite[b].id + "/" + kSizes[s].label() + "/threads:" + std::to_string(n);
        // Wall-clock time: the bands run on other threads than the one being timed.
        benchmark::RegisterBenchmark(name.c_str(), renderFrames, b, s, n == all ? 0 : n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  for (int n : threadCounts()) {
    benchmark::RegisterBenchmark(("handoff/threads:" + std::to_string(n)).c_str(), bandHandOff, n == all ? 0 : n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (int n : threadCounts()) {
    if (n < 2) continue;
    benchmark::RegisterBenchmark(("handoff/raw/bands:" + std::to_string(n)).c_str(), rawHandOff, n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (const char* id : kBandBenes) {
    for (const Size& size : kBandSizes) {
      benchmark::RegisterBenchmark((std::string("bands/") + id + "/" + size.label()).c_str(), bandedImage,
                                   beneIndex(id), size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("grid", previewGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int n : threadCounts()) {
    benchmark::RegisterBenchmark(("machine/threads:" + std::to_string(n)).c_str(), machineThreads, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (size_t b = 0; b < kBeneCount; ++b) {
    benchmark::RegisterBenchmark((std::string("compile/") + kSuite[b].id).c_str(), compileTime, b)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("parse/") + kSuite[b].id).c_str(), parseTime, b)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("compile/code_page", codePageTime)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("compile/collection", collectionCompileTime)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("collection/slowest/1920x1080/threads:4", slowestCollectionBene)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Two timings of the same work on a shared machine differ by a few per cent run to run; a ratio
// within this of 1 is not "slower".
constexpr double kNoiseAllowance = 1.05;

// The machine's load average over the last minute, to judge how far other work disturbed the run.
std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string oneMinute;
  file >> oneMinute;
  return oneMinute.empty() ? "unknown" : oneMinute;
}
std::string loadAtStart;

// ---- the summary ---------------------------------------------------------------------------

// Keeps the counters of every benchmark (the median when it ran several times) and prints the
// comparisons after the table.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const Result result{run.counters, run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit),
                          run.report_label};
      if (run.run_type == Run::RT_Iteration) {
        singles_[run.run_name.function_name] = result;
      } else if (run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = result;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printSummary();
  }

 private:
  struct Result {
    benchmark::UserCounters counters;
    double realSeconds = 0;  // wall-clock time of one iteration
    std::string label;
  };

  // The median when the benchmark ran several times, else its one run.
  const Result* result(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return &it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return &it->second;
    return nullptr;
  }
  std::optional<double> counter(const std::string& name, const char* key) const {
    const Result* r = result(name);
    if (r == nullptr) return std::nullopt;
    auto value = r->counters.find(key);
    if (value == r->counters.end()) return std::nullopt;
    return value->second.value;
  }
  std::optional<double> nsPerPixel(const char* kind, size_t b, size_t s) const {
    auto seconds = counter(std::string(kind) + "/" + kSuite[b].id + "/" + kSizes[s].label(), "time/px");
    if (!seconds) return std::nullopt;
    return *seconds * 1e9;
  }

  std::optional<double> realSeconds(const std::string& name) const {
    const Result* r = result(name);
    if (r == nullptr) return std::nullopt;
    return r->realSeconds;
  }
  std::optional<double> handOffSeconds(int n) const { return realSeconds("handoff/threads:" + std::to_string(n)); }
  static std::optional<double> scaled(std::optional<double> v, double factor) {
    if (!v) return std::nullopt;
    return *v * factor;
  }

  static std::string cell(std::optional<double> v, const char* format = "%.2f") {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
  }
  static const char* verdict(bool met) { return met ? "met" : "MISSED"; }

  struct Mean {
    double logSum = 0;
    int count = 0;
    void add(std::optional<double> v) {
      if (v && *v > 0) {
        logSum += std::log(*v);
        ++count;
      }
    }
    std::optional<double> value() const {
      if (count == 0) return std::nullopt;
      return std::exp(logSum / count);
    }
  };

  void printSummary() {
    std::FILE* out = stdout;
    std::fflush(out);
    GetOutputStream().flush();
    std::fprintf(out, "\n===== Summary (%s) =====\n\n",
                 medians_.empty() ? "single runs" : "medians of the repetitions");
    std::fprintf(out, "Benes (tree nodes, bytes of the row function that runs%s):\n",
                 sizeof(void*) == 8 ? ", pixels side by side" : "");
    for (size_t b = 0; b < kBeneCount; ++b) {
      const codegen::StatementProgram& program = *suite.programs[b];
#if defined(__x86_64__)
      const int bytes = program.native ? static_cast<int>(program.native->rowBytes().size()) : 0;
      const std::string lanes = program.native ? " " + std::to_string(program.native->lanes()) + " lanes" : "";
#else
      const int bytes = program.code ? program.code->size() : 0;
      const std::string lanes;
#endif
      std::fprintf(out, "  %-10s %3d nodes %5d bytes%s  %s%s\n", kSuite[b].id, suite.nodes[b], bytes, lanes.c_str(),
                   kSuite[b].text, kSuite[b].inMeans ? "" : "   (fixed cost per pixel; not in the means)");
    }

    Mean allCpp, allVectorised, allMuparser;
    std::optional<double> productAtFullHd, polarRatio, previousRatio;
    for (size_t s = 0; s < kSizeCount; ++s) {
      std::fprintf(out, "\nOne thread, %s, ns per pixel:\n", kSizes[s].label().c_str());
      std::fprintf(out, "  %-10s %9s %9s %9s %9s %10s %13s %12s %18s\n", "bene", "compiled", "C++ -O2", "C++ -O3",
                   "muparser", "reference", "compiled/C++", "compiled/O3", "muparser/compiled");
      Mean cpp, vectorisedMean, muparser;
      for (size_t b = 0; b < kBeneCount; ++b) {
        const auto compiled = nsPerPixel("compiled", b, s);
        const auto native = nsPerPixel("cpp", b, s);
        const auto vectorised = nsPerPixel("cpp_o3", b, s);
        const auto mu = nsPerPixel("muparser", b, s);
        const auto reference = nsPerPixel("reference", b, s);
        std::optional<double> cppRatio, vectorisedRatio, muRatio;
        if (compiled && native) cppRatio = *compiled / *native;
        if (compiled && vectorised) vectorisedRatio = *compiled / *vectorised;
        if (compiled && mu) muRatio = *mu / *compiled;
        std::fprintf(out, "  %-10s %9s %9s %9s %9s %10s %13s %12s %18s\n", kSuite[b].id, cell(compiled).c_str(),
                     cell(native).c_str(), cell(vectorised).c_str(), cell(mu, "%.1f").c_str(),
                     cell(reference, "%.1f").c_str(), cell(cppRatio).c_str(), cell(vectorisedRatio).c_str(),
                     cell(muRatio, "%.1f").c_str());
        if (s == 1 && std::string_view(kSuite[b].id) == "product") productAtFullHd = compiled;
        if (s == 1 && std::string_view(kSuite[b].id) == "polar") polarRatio = cppRatio;
        if (s == 1 && std::string_view(kSuite[b].id) == "previous") previousRatio = cppRatio;
        if (!kSuite[b].inMeans) continue;
        cpp.add(cppRatio);
        vectorisedMean.add(vectorisedRatio);
        muparser.add(muRatio);
        allCpp.add(cppRatio);
        allVectorised.add(vectorisedRatio);
        allMuparser.add(muRatio);
      }
      std::fprintf(out, "  %-61s %13s %12s %18s\n", "geometric mean", cell(cpp.value()).c_str(),
                   cell(vectorisedMean.value()).c_str(), cell(muparser.value(), "%.1f").c_str());
    }

    std::fprintf(out, "\nWhere the time goes, one thread, ns per pixel:\n");
    const size_t floorBene = beneIndex("floor");
    for (size_t s = 0; s < kSizeCount; ++s) {
      std::fprintf(out, "  %-10s fixed cost of a pixel (bene x: loop, packing, store): compiled %s, C++ %s\n",
                   kSizes[s].label().c_str(), cell(nsPerPixel("compiled", floorBene, s)).c_str(),
                   cell(nsPerPixel("cpp", floorBene, s)).c_str());
      for (const Explanation& e : kExplanations) {
        if (hasGrids(kSizes[s]) && !e.onGrids) continue;
        const size_t b = beneIndex(e.bene);
        auto explained = counter(std::string("explain/") + e.id + "/" + kSizes[s].label(), "time/px");
        if (explained) *explained *= 1e9;
        std::fprintf(out, "  %-10s %s: compiled %s, C++ %s, %s %s\n", kSizes[s].label().c_str(), kSuite[b].text,
                     cell(nsPerPixel("compiled", b, s)).c_str(), cell(nsPerPixel("cpp", b, s)).c_str(), e.what,
                     cell(explained).c_str());
      }
    }

    std::fprintf(out, "\nRenderer (renderBene: palette pass and image), frames per second:\n");
    std::fprintf(out, "  %-10s %-10s %8s %10s %9s %12s %14s\n", "bene", "size", "threads", "fps", "speed-up",
                 "speed-up/N", "CPU ms/frame");
    bool scalingMet = true;
    bool scalingMeasured = false;
    const int all = codegen::processorCount();
    for (size_t b = 0; b < kBeneCount; ++b) {
      if (!kSuite[b].rendered) continue;
      for (size_t s = 0; s < kSizeCount; ++s) {
        const std::string prefix = std::string("render/") + kSuite[b].id + "/" + kSizes[s].label() + "/threads:";
        const auto single = counter(prefix + "1", "fps");
        for (int n : threadCounts()) {
          const auto fps = counter(prefix + std::to_string(n), "fps");
          if (!fps) continue;
          std::optional<double> speedUp, efficiency;
          if (single) {
            speedUp = *fps / *single;
            efficiency = *speedUp / n;
          }
          const std::string threads = std::to_string(n) + (n == all ? " (all)" : "");
          auto cpu = counter(prefix + std::to_string(n), "cpu/frame");
          if (cpu) *cpu *= 1e3;
          std::fprintf(out, "  %-10s %-10s %8s %10s %9s %12s %14s\n", kSuite[b].id, kSizes[s].label().c_str(),
                       threads.c_str(), cell(fps, "%.1f").c_str(), cell(speedUp).c_str(), cell(efficiency).c_str(),
                       cell(cpu, "%.3f").c_str());
          if (s == 1 && n > 1 && n <= 8 && efficiency) {
            scalingMeasured = true;
            scalingMet = scalingMet && *efficiency >= 0.8;
          }
        }
      }
    }

    std::fprintf(out,
                 "\nBand hand-off, microseconds per frame: runImage of 64 rows of 4 pixels (nearly no work, which "
                 "the band rule keeps on one band), and the same image forced into N bands (the mechanism alone):\n");
    std::fprintf(out, "  %-16s %10s %12s\n", "threads", "runImage", "N bands");
    for (int n : threadCounts()) {
      const auto raw = realSeconds("handoff/raw/bands:" + std::to_string(n));
      const std::string threads = std::to_string(n) + (n == all ? " (all)" : "");
      std::fprintf(out, "  %-16s %10s %12s\n", threads.c_str(), cell(scaled(handOffSeconds(n), 1e6), "%.1f").c_str(),
                   cell(scaled(raw, 1e6), "%.1f").c_str());
    }

    std::fprintf(out,
                 "\nBands by image size (runImage, one statement), microseconds per frame on one processor, eight "
                 "and all %d, timed in turn in every iteration:\n", all);
    std::fprintf(out, "  %-10s %-10s %6s %10s %10s %10s %9s %9s\n", "bene", "size", "bands", "one", "eight", "all",
                 "all/one", "one/eight");
    std::optional<double> worstBandRatio, productSpeedUpAtEight;
    for (const char* id : kBandBenes) {
      for (const Size& size : kBandSizes) {
        const std::string name = std::string("bands/") + id + "/" + size.label();
        const auto one = counter(name, "one");
        const auto eight = counter(name, "eight");
        const auto allBands = counter(name, "all");
        std::optional<double> ratio, speedUp;
        if (one && allBands && *one > 0) ratio = *allBands / *one;
        if (one && eight && *eight > 0) speedUp = *one / *eight;
        if (ratio) worstBandRatio = std::max(worstBandRatio.value_or(0), *ratio);
        if (std::string_view(id) == "product" && size.width == 1920) productSpeedUpAtEight = speedUp;
        std::fprintf(out, "  %-10s %-10s %6s %10s %10s %10s %9s %9s\n", id, size.label().c_str(),
                     cell(counter(name, "bands"), "%.0f").c_str(), cell(scaled(one, 1e6), "%.1f").c_str(),
                     cell(scaled(eight, 1e6), "%.1f").c_str(), cell(scaled(allBands, 1e6), "%.1f").c_str(),
                     cell(ratio).c_str(), cell(speedUp).c_str());
      }
    }

    const auto gridOne = counter("grid", "one");
    const auto gridAll = counter("grid", "all");
    std::fprintf(out, "\nPreview grid (16 collection benes, 64x64 each, renderBene one after another), ms per grid: "
                      "one processor %s, eight %s, all %s\n",
                 cell(scaled(gridOne, 1e3), "%.2f").c_str(), cell(scaled(counter("grid", "eight"), 1e3), "%.2f").c_str(),
                 cell(scaled(gridAll, 1e3), "%.2f").c_str());

    std::fprintf(out, "\nThe machine itself: N threads of register arithmetic that share nothing (the ceiling):\n");
    std::fprintf(out, "  %-12s %9s %12s\n", "threads", "speed-up", "speed-up/N");
    const Result* alone = result("machine/threads:1");
    std::optional<double> machineAt8;
    for (int n : threadCounts()) {
      const Result* r = result("machine/threads:" + std::to_string(n));
      if (alone == nullptr || r == nullptr || r->realSeconds <= 0) continue;
      const double speedUp = n * alone->realSeconds / r->realSeconds;
      if (n == 8) machineAt8 = speedUp;
      const std::string threads = std::to_string(n) + (n == all ? " (all)" : "");
      std::fprintf(out, "  %-12s %9.2f %12.2f\n", threads.c_str(), speedUp, speedUp / n);
    }

    std::fprintf(out, "\nCompile time per statement (parse, passes, both emission passes), microseconds:\n");
    std::fprintf(out, "  %-10s %9s %9s\n", "bene", "compile", "of which parse");
    double slowestCompile = 0;
    bool compileMeasured = false;
    for (size_t b = 0; b < kBeneCount; ++b) {
      auto compile = counter(std::string("compile/") + kSuite[b].id, "time/stmt");
      auto parse = counter(std::string("parse/") + kSuite[b].id, "time/stmt");
      if (compile) {
        *compile *= 1e6;
        slowestCompile = std::max(slowestCompile, *compile);
        compileMeasured = true;
      }
      if (parse) *parse *= 1e6;
      std::fprintf(out, "  %-10s %9s %9s\n", kSuite[b].id, cell(compile).c_str(), cell(parse).c_str());
    }
    if (auto page = counter("compile/code_page", "time/stmt")) {
      std::fprintf(out, "  every compile maps one code page: mmap, first write, mprotect, munmap take %.2f us\n",
                   *page * 1e6);
    }
    const auto collectionMedian = counter("compile/collection", "median/stmt");
    if (collectionMedian) {
      std::fprintf(out, "  the collection's %.0f statements: median %.1f us, 90th percentile %.1f us\n",
                   counter("compile/collection", "statements").value_or(0), *collectionMedian * 1e6,
                   counter("compile/collection", "p90/stmt").value_or(0) * 1e6);
    }
    const Result* slowestBene = result("collection/slowest/1920x1080/threads:4");
    const auto slowestFps = counter("collection/slowest/1920x1080/threads:4", "fps");
    if (slowestFps) {
      std::fprintf(out, "\nThe collection's slowest bene at 1920x1080 (%s): %.1f frames per second on 4 threads\n",
                   slowestBene != nullptr ? slowestBene->label.c_str() : "?", *slowestFps);
    }

    std::fprintf(out, "\nLoad average of the machine: %s at the start, %s at the end (%d processors).\n",
                 loadAtStart.c_str(), loadAverage().c_str(), all);

    std::fprintf(out, "\nGoals:\n");
    // The x86-64 code's goals; the IA-32 code of the i386 build, which keeps every value in the
    // frame and four pixels to a loop, is held to the looser ones it had.
    constexpr bool kX64 = sizeof(void*) == 8;
    if (auto v = allCpp.value()) {
      std::fprintf(out, "  compiled within %.0fx of C++ -O2 (geometric mean, both sizes): %.2fx  %s\n", kX64 ? 1.0 : 2.0,
                   *v, verdict(*v <= (kX64 ? 1.0 : 2.0)));
    }
    if (auto v = allVectorised.value()) {
      std::fprintf(out, "  (stretch) against C++ -O3 -march=native, vectorised (geometric mean, both sizes): %.2fx\n", *v);
    }
    if (productAtFullHd && kX64) {
      std::fprintf(out, "  x*y at 1920x1080 at most 0.25 ns per pixel: %.3f ns  %s\n", *productAtFullHd,
                   verdict(*productAtFullHd <= 0.25));
    }
    if (previousRatio) {
      std::fprintf(out, "  {x+1,y}+1 at 1920x1080 within 2x of C++: %.2fx  %s\n", *previousRatio,
                   verdict(*previousRatio <= 2.0));
    }
    if (collectionMedian) {
      std::fprintf(out, "  compile at most 50 us per statement (median over the collection's statements): %.1f us  %s\n",
                   *collectionMedian * 1e6, verdict(*collectionMedian <= 50e-6));
    }
    if (slowestFps) {
      std::fprintf(out, "  the collection's slowest bene at 1920x1080 at least 60 fps on 4 threads: %.1f  %s\n",
                   *slowestFps, verdict(*slowestFps >= 60));
    }
    if (auto v = allMuparser.value()) {
      std::fprintf(out, "  at least 20x faster than muparser (geometric mean, both sizes): %.1fx  %s\n", *v,
                   verdict(*v >= 20.0));
    }
    if (compileMeasured) {
      std::fprintf(out, "  compile under 100 us per statement (slowest bene): %.1f us  %s\n", slowestCompile,
                   verdict(slowestCompile < 100.0));
    }
    if (scalingMeasured) {
      std::fprintf(out, "  speed-up at least 0.8 x N up to 8 threads at 1920x1080: %s", verdict(scalingMet));
      if (machineAt8) std::fprintf(out, " (the machine gives 8 independent threads %.2f x 8)", *machineAt8 / 8);
      std::fprintf(out, "\n");
    }
    if (productSpeedUpAtEight) {
      // With bands by the work a cheap frame takes few: the speed-up is shown, not judged.
      std::fprintf(out, "  (shown) x*y at 1920x1080 on 8 threads against one (bands table): %.2fx\n",
                   *productSpeedUpAtEight);
    }
    if (auto seconds = handOffSeconds(all)) {
      std::fprintf(out, "  a nearly empty frame's hand-off at most 15 us on all %d threads: %.1f us  %s\n", all,
                   *seconds * 1e6, verdict(*seconds <= 15e-6));
    }
    if (worstBandRatio) {
      std::fprintf(out, "  no image size slower on all bands than on one (worst all/one, %.0f%% noise allowed): %.2f  %s\n",
                   (kNoiseAllowance - 1) * 100, *worstBandRatio, verdict(*worstBandRatio <= kNoiseAllowance));
    }
    if (gridAll) {
      std::fprintf(out, "  the 16-preview grid at most 2.5 ms: %.2f ms  %s\n", *gridAll * 1e3, verdict(*gridAll <= 2.5e-3));
    }
    if (polarRatio) {
      const double goal = kX64 ? 1.5 : 3.0;
      std::fprintf(out, "  theta(x,y)+rad(x,y) at 1920x1080 within %.1fx of C++: %.2fx  %s\n", goal, *polarRatio,
                   verdict(*polarRatio <= goal));
    }
    std::fflush(out);
  }

  std::map<std::string, Result> medians_;
  std::map<std::string, Result> singles_;
};

bool hasFlag(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& a : args) {
    if (a.rfind(name, 0) == 0) return true;
  }
  return false;
}

// The value of --name=value, or "" when absent; a bare --name means "true".
std::string flagValue(const std::vector<std::string>& args, std::string_view name) {
  std::string value;
  for (const std::string& a : args) {
    if (a == name) value = "true";
    if (a.size() > name.size() && a.rfind(name, 0) == 0 && a[name.size()] == '=') value = a.substr(name.size() + 1);
  }
  return value;
}

bool isTrue(const std::string& v) { return v == "true" || v == "1" || v == "yes" || v == "on"; }
bool isFalse(const std::string& v) { return v == "false" || v == "0" || v == "no" || v == "off"; }

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The machine is shared: by default every benchmark runs three times and the medians count.
  if (!hasFlag(args, "--benchmark_repetitions")) args.push_back("--benchmark_repetitions=3");
  if (!hasFlag(args, "--benchmark_report_aggregates_only") && !hasFlag(args, "--benchmark_display_aggregates_only")) {
    args.push_back("--benchmark_display_aggregates_only=true");
  }
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  int count = static_cast<int>(pointers.size());
  benchmark::Initialize(&count, pointers.data());
  if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) return 1;

  loadAtStart = loadAverage();
  prepareSuite();
  loadPreviewBenes();
  checkAgreement();
  registerBenchmarks();

  const std::string format = flagValue(args, "--benchmark_format");
  if (!format.empty() && format != "console") {
    benchmark::RunSpecifiedBenchmarks();  // machine-readable output only, no summary
  } else {
    int options = benchmark::ConsoleReporter::OO_None;
    const std::string color = flagValue(args, "--benchmark_color");
    if (isTrue(color) || (!isFalse(color) && isatty(STDOUT_FILENO))) options |= benchmark::ConsoleReporter::OO_Color;
    if (isTrue(flagValue(args, "--benchmark_counters_tabular"))) options |= benchmark::ConsoleReporter::OO_Tabular;
    SummaryReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace zarno::benchmarks

int main(int argc, char** argv) { return zarno::benchmarks::run(argc, argv); }
