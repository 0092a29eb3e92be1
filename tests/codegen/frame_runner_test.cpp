#include "codegen/frame_runner.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codegen/band_pool.h"
#include "codegen/code_listing.h"
#include "codegen/diagnosis.h"
#include "language/lookup_tables.h"
#include "language/printer.h"
#include "language/random_generator.h"
#include "platform/fault_guard.h"
#include "platform/message_sink.h"
#include "reference/reference_evaluator.h"
#include "support/hand_made_code.h"
#include "support/memory_checkers.h"
#include "support/temporary_directory.h"

namespace zarno::codegen {
namespace {

using Program = std::unique_ptr<StatementProgram>;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuardBytes = 64;
// The tests' programs count each pixel as a statement whose picture depends on its bands does
// (kBandDependentPixelCost), so that a row of this many pixels is a band's worth of work: an
// image this wide gets as many bands as its rows and the processors allow, in either build.
constexpr int32_t kBandWidth = static_cast<int32_t>(kMinBandWork / kBandDependentPixelCost);

Program compiled(const std::string& text) {
  auto program = std::make_unique<StatementProgram>();
  language::ParseError error;
  const char* position = text.c_str();
  EXPECT_TRUE(program->compileText(position, error)) << text << ": " << error.message();
  program->pixelCost = kBandDependentPixelCost;
  return program;
}

// Lowest byte first, the order in which x86 reads an immediate operand: 40 becomes 28 00 00 00 in
// hexadecimal.
void append32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The name has to be a symbol of the program, because the result of find goes on to entry
// unchecked.
int slotOf(const StatementProgram& program, const char* name) {
  return program.symbols->entry(program.symbols->find(name)).slot;
}

// An output image as the frame sees it, with guard bytes behind it.
struct Image {
  // The stride is the number of columns rounded up to a multiple of four: 258 pixels at step 3 are
  // 86 columns and a stride of 88. The guard bytes follow the last row directly, so a store past
  // the image changes them.
  Image(int32_t width, int32_t height, int32_t step)
      : width(width), height(height), step(step), stride((width / step + 3) / 4 * 4), rows(height / step),
        pixels(static_cast<size_t>(stride * rows) + kGuardBytes, kUntouched) {}

  // The column may lie between the width and the stride, since rows are written in whole words and
  // tests look at the padding too.
  uint8_t at(int32_t memoryRow, int32_t column) const { return pixels[memoryRow * stride + column]; }
  // The y of the row stored at `memoryRow`.
  int32_t yOf(int32_t memoryRow, bool bottomUp) const {
    // With height 40 and step 2, memory row 10 of a bottom-up image holds y = 40 - 2 - 20 = 18;
    // top-down it holds y = 20.
    return bottomUp ? height - step - memoryRow * step : memoryRow * step;
  }
  // Looks at the guard bytes as well as the rows, so it also fails on a store behind the image.
  bool untouched() const {
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t p) { return p == kUntouched; });
  }
  bool guardIntact() const {
    return std::all_of(pixels.end() - kGuardBytes, pixels.end(), [](uint8_t p) { return p == kUntouched; });
  }

  // These stand before pixels because members are initialised in the order of their declaration,
  // and the size of pixels is computed from stride and rows.
  int32_t width, height, step, stride, rows;
  std::vector<uint8_t> pixels;
};

// What a test may vary in a frame. Callers name fields with designated initialisers, which C++
// accepts only in declaration order, so moving a field breaks those calls.
struct Pass {
  bool bottomUp = true;
  bool forceThreads = false;
  int32_t t = 0, T = 256, xm = 0, ym = 0;
  const SourceImageRecord* source = nullptr;
  const LookupTablePair* tables = nullptr;
  const uint8_t* previous = nullptr;
};

bool render(StatementProgram& program, Image& image, const Pass& pass = {}) {
  EvalFrame frame{};
  fillFrame(frame, program, image.pixels.data(), image.width, image.height, image.step, pass.bottomUp, pass.t,
            pass.T, pass.xm, pass.ym, 0, pass.source, pass.tables, pass.previous);
  return runImage(program, frame, pass.forceThreads);
}


using testing::kAddressSanitizer;

// The kernel writes one line per mapping, so the number of newlines is the number of mappings. A
// frame that leaked a signal stack or a buffer would raise it.
int mappingCount() {
  std::ifstream maps("/proc/self/maps");
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

// A row function that records which thread ran which row of which band, and fills the row with
// its y.
struct RowCall {
  std::thread::id thread;
  // This and the two band bounds are in y, not in memory rows: at step 2 a band of five rows spans
  // ten.
  int32_t y;
  int32_t bandStart;
  int32_t bandEnd;
  ptrdiff_t offset;  // of the row in the image
};
// Guards rowCalls while bands append to it. The tests read and clear the vector without the lock,
// which is right only when no frame is running.
std::mutex rowCallsMutex;
std::vector<RowCall> rowCalls;
// When set, the first row of every band waits until this many bands have begun (for at most
// 20 s): the bands of a frame then provably run at the same time, each on a thread of its own.
std::atomic<int> bandsMeeting{0};
// Counts bands that have reached their first row, and only while bandsMeeting is above zero.
std::atomic<int> bandsBegun{0};

ZARNO_TEST_ROW(recordRow) {
  const auto& program = *static_cast<const StatementProgram*>(frame->program);
  const int32_t y = frame->slots[slotOf(program, "y")];
  bool first = false;
  {
    std::lock_guard lock(rowCallsMutex);
    first = std::none_of(rowCalls.begin(), rowCalls.end(),
                         [&](const RowCall& call) { return call.bandStart == frame->bandStart; });
    rowCalls.push_back({std::this_thread::get_id(), y, frame->bandStart, frame->bandEnd, frame->output - frame->image});
  }
  if (first && bandsMeeting > 0) {
    ++bandsBegun;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bandsBegun < bandsMeeting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  std::memset(frame->output, y & 0xFF, frame->stride);
  frame->output += frame->stride;
}

// Rows recorded by recordRow, with `bands` bands meeting at their first rows.
void startRecording(int bands) {
  // Must run between frames, not during one. With 0 for the number of bands the rows are recorded
  // and no band waits.
  rowCalls.clear();
  bandsBegun = 0;
  bandsMeeting = bands;
}


// A statement whose row function is `row`; `y` gives it the symbol the row loop sets.
Program programRunning(testing::HandMadeRow row) {
  Program program = compiled("y");
  testing::runRowFunction(*program, row);
  return program;
}

Program recordingProgram() { return programRunning(recordRow); }

// Makes all the workers there can be and has each of them run a band.
void everyWorkerRunsABand() {
  // The processor count stays at kMaxBands afterwards, so the caller has to set the one it wants.
  setProcessorCountForTesting(kMaxBands);
  Program program = recordingProgram();
  // Two rows per band, because an image with no more rows than bands would not be split.
  Image image(kBandWidth, 2 * kMaxBands, 1);
  // All bands have to meet, so no worker can finish one band and take a second while another
  // worker stays unused.
  startRecording(kMaxBands);
  EXPECT_TRUE(render(*program, image));
  // Otherwise the first rows of later recorded frames would still wait for kMaxBands bands.
  bandsMeeting = 0;
}

int32_t yOfRow(const EvalFrame* frame) {
  return frame->slots[slotOf(*static_cast<const StatementProgram*>(frame->program), "y")];
}

// Writes the row's y into its first byte only: cheap enough for thousands of frames.
ZARNO_TEST_ROW(markRow) {
  frame->output[0] = static_cast<uint8_t>(yOfRow(frame));
  frame->output += frame->stride;
}

// markRow, but an illegal instruction at the second row of the band that begins at row 0.
ZARNO_TEST_ROW(markRowButTrapInTheFirstBand) {
  if (frame->bandStart == 0 && yOfRow(frame) == frame->step) __builtin_trap();
  frame->output[0] = static_cast<uint8_t>(yOfRow(frame));
  frame->output += frame->stride;
}

// Gives a test a data directory of its own, collects the messages that would be shown and starts
// with one processor, so that frames stay on the calling thread unless a test asks for more.
class FrameRunnerTest : public testing::DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    // The sink refers to this fixture object, so it must be replaced before the object goes; the
    // sink it displaces is kept for TearDown.
    previousSink_ = platform::setMessageSink([this](std::string_view text) { messages_.emplace_back(text); });
    setProcessorCountForTesting(1);
  }

  void TearDown() override {
    // Zero drops the override, and the count is again that of the process.
    setProcessorCountForTesting(0);
    bandsMeeting = 0;
    platform::setMessageSink(std::move(previousSink_));
  }

  std::string diagnosisPath() const { return home_ + "/zarno.asm"; }
  std::string diagnosisMessage() const {
    return "Internal Zarno Error.  Please send the file " + diagnosisPath() + " to " + std::string(bugReportAddress());
  }
  // A data directory that cannot be made: its parent is a file.
  void makeDataDirectoryUnwritable() {
    // A regular file in the path stops root too, who would get past a directory without write
    // permission.
    std::ofstream(home_ + "/file") << "x";
    zarnoHome_.set(home_ + "/file/zarno");
  }

  platform::MessageSink previousSink_;
  // The texts in the order they came. Tests compare the whole vector or its size, so a second
  // message for one fault is noticed.
  std::vector<std::string> messages_;
};

TEST_F(FrameRunnerTest, FillFrameSetsTheFieldsAndThePredefinedVariables) {
  // Names each variable that is looked up below, since slotOf needs a symbol that exists.
  Program program = compiled("x+y+t+T+xm+ym+X+Y");
  // Far smaller than a 258 × 120 image needs, which is enough here because no row is run: only the
  // addresses matter.
  std::vector<uint8_t> image(100), previous(100);
  const uint8_t rad[1] = {}, theta[1] = {}, bits[1] = {}, header[1] = {}, palette[1] = {};
  const LookupTablePair tables{rad, theta};
  const SourceImageRecord source{1, header, 3, palette, bits, 5, 6, 8};
  EvalFrame frame{};
  fillFrame(frame, *program, image.data(), 258, 120, 3, true, 7, 300, 12, -5, 2, &source, &tables, previous.data());

  EXPECT_EQ(frame.step, 3);
  EXPECT_EQ(frame.width, 258);
  EXPECT_EQ(frame.height, 120);
  EXPECT_EQ(frame.stride, 88);  // 86 pixels, rounded up to whole words
  // Half of the width in pixels, not of the 86 columns that step 3 leaves.
  EXPECT_EQ(frame.halfWidth, 129);
  EXPECT_EQ(frame.halfHeight, 60);
  EXPECT_EQ(frame.channel, 2);
  EXPECT_EQ(frame.bottomUp, 1);
  EXPECT_EQ(frame.program, program.get());
  EXPECT_EQ(frame.image, image.data());
  EXPECT_EQ(frame.output, image.data());
  EXPECT_EQ(frame.previousPixels, previous.data());
  EXPECT_EQ(frame.radTable, rad);
  EXPECT_EQ(frame.thetaTable, theta);
  EXPECT_EQ(std::memcmp(&frame.sourceImage, &source, sizeof source), 0);
  EXPECT_EQ(frame.bandStart, 0);
  EXPECT_EQ(frame.bandEnd, 120);
  const std::pair<const char*, int32_t> variables[] = {{"X", 258}, {"Y", 120}, {"x", 0},   {"y", 0},
                                                       {"t", 7},   {"T", 300}, {"xm", 12}, {"ym", -5}};
  for (const auto& [name, value] : variables) {
    ASSERT_GE(slotOf(*program, name), 0) << name;
    EXPECT_EQ(frame.slots[slotOf(*program, name)], value) << name;
  }

  // A later pass without source or tables keeps those of the earlier one.
  fillFrame(frame, *program, image.data(), 10, 4, 1, false, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(frame.stride, 12);
  // The previous picture, unlike the tables and the source, is replaced even by null.
  EXPECT_EQ(frame.previousPixels, nullptr);
  EXPECT_EQ(frame.radTable, rad);
  EXPECT_EQ(std::memcmp(&frame.sourceImage, &source, sizeof source), 0);
}

TEST_F(FrameRunnerTest, SetBandPointsTheOutputAtTheBandsFirstRowInMemory) {
  // The expected row is start / step top-down and (height - end) / step bottom-up, where the
  // highest y comes first in memory: the band 0 to 13 of 40 rows begins at memory row 27.
  struct Case {
    bool bottomUp;
    int32_t step, start, end, expectedRow;
  } cases[] = {
      {true, 2, 10, 20, 10},  // rows 18 down to 10: memory rows 10 to 14 of 20
      {false, 2, 10, 20, 5},
      {true, 1, 26, 40, 0},
      {false, 1, 26, 40, 26},
      {true, 1, 0, 13, 27},
  };
  Program program = compiled("y");
  std::vector<uint8_t> image(16 * 40);
  for (const Case& c : cases) {
    EvalFrame frame{};
    fillFrame(frame, *program, image.data(), 16, 40, c.step, c.bottomUp, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    setBand(frame, c.start, c.end);
    EXPECT_EQ(frame.bandStart, c.start);
    EXPECT_EQ(frame.bandEnd, c.end);
    EXPECT_EQ(frame.output - image.data(), c.expectedRow * frame.stride) << c.start << "-" << c.end;
  }
}

TEST_F(FrameRunnerTest, SetVariableWritesOnlySlotsInsideTheFrame) {
  // Sixteen user variables take slots 0 to 15; u15's slot lies in the scratch area.
  std::string text;
  for (int i = 0; i < 16; ++i) text += "u" + std::to_string(i) + "=" + std::to_string(i) + ",";
  text += "u0+u15";
  Program program = compiled(text);
  // The test rests on this numbering of the slots, so it is checked before setVariable is tried.
  ASSERT_EQ(slotOf(*program, "u14"), 14);
  ASSERT_EQ(slotOf(*program, "u15"), 15);
  EvalFrame frame{};
  frame.program = program.get();
  EXPECT_TRUE(setVariable(frame, "u14", 99));
  EXPECT_EQ(frame.slots[14], 99);

  // Comparing the whole frame with this copy shows that a refused call changes nothing, neither
  // the slot asked for nor a neighbour.
  const EvalFrame before = frame;
  // The first name has a slot, but one outside the part that may be written. The text of the
  // statement mentions none of the other three.
  for (const char* refused : {"u15", "x", "sin", "nothing"}) {
    EXPECT_FALSE(setVariable(frame, refused, 7)) << refused;
  }
  EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
  // Without a program there are no symbols to search, and the call is refused.
  frame.program = nullptr;
  EXPECT_FALSE(setVariable(frame, "u14", 7));
}

TEST_F(FrameRunnerTest, RowsAreFilledInMemoryOrder) {
  struct Case {
    bool bottomUp;
    int32_t width, height, step;
    std::vector<int32_t> rows;  // y of each row in memory order
  } cases[] = {
      {true, 4, 4, 1, {3, 2, 1, 0}},
      {false, 4, 4, 1, {0, 1, 2, 3}},
      {true, 8, 8, 2, {6, 4, 2, 0}},
      {false, 8, 8, 2, {0, 2, 4, 6}},
      {true, 10, 3, 1, {2, 1, 0}},  // a row of 10 pixels writes 12: whole words
  };
  Program program = compiled("x+y*16");
  for (const Case& c : cases) {
    Image image(c.width, c.height, c.step);
    ASSERT_TRUE(render(*program, image, {.bottomUp = c.bottomUp}));
    for (int32_t r = 0; r < image.rows; ++r) {
      // Runs to the stride, not the width: the padding columns are computed like the others, so at
      // width 10 columns 10 and 11 hold 10 + y * 16 and 11 + y * 16.
      for (int32_t column = 0; column < image.stride; ++column) {
        EXPECT_EQ(image.at(r, column), static_cast<uint8_t>(column * c.step + c.rows[r] * 16))
            << "row " << r << " column " << column << (c.bottomUp ? " bottom-up" : " top-down");
      }
    }
    EXPECT_TRUE(image.guardIntact());
  }
}

// A range of y that includes start and excludes end. The comparison lets whole vectors of bands be
// checked at once.
struct Band {
  int32_t start, end;
  bool operator==(const Band&) const = default;
};

// Here rows is the extent of one band in y: evenBands(4, 10) gives 0-10, 10-20, 20-30 and 30-40.
std::vector<Band> evenBands(int count, int32_t rows) {
  std::vector<Band> bands;
  for (int i = 0; i < count; ++i) bands.push_back({i * rows, (i + 1) * rows});
  return bands;
}

TEST_F(FrameRunnerTest, ImagesAreSplitIntoBands) {
  // The rows are divided evenly and the last band takes the remainder: 40 rows in three bands are
  // 13, 13 and 14, and 20 rows in sixteen bands are fifteen single rows and one band of five.
  struct Case {
    const char* name;
    int processors;
    bool forceThreads;
    int32_t width, height, step;
    std::vector<Band> bands;
  } cases[] = {
      {"4 processors, step 2", 4, false, 2 * kBandWidth, 40, 2, {{0, 10}, {10, 20}, {20, 30}, {30, 40}}},
      {"3 processors", 3, false, kBandWidth, 40, 1, {{0, 13}, {13, 26}, {26, 40}}},
      {"32 processors", 32, false, kBandWidth, 64, 1, evenBands(16, 4)},
      {"2 processors, with more workers idle", 2, false, kBandWidth, 40, 1, {{0, 20}, {20, 40}}},
      {"the last band takes the rest", 16, false, kBandWidth, 20, 1,
       [] { auto b = evenBands(15, 1); b.push_back({15, 20}); return b; }()},
      {"forced threads on one processor, whatever the work", 1, true, 8, 40, 1, evenBands(4, 10)},
      {"forced threads on 32 processors", 32, true, 8, 40, 1, evenBands(4, 10)},
      {"one processor", 1, false, kBandWidth, 40, 1, {{0, 40}}},
      {"no more rows than bands", 8, false, 2 * kBandWidth, 16, 2, {{0, 16}}},
      {"a palette pass", 16, true, 256, 1, 1, {{0, 1}}},
      {"a 64 x 64 preview on 16 processors", 16, false, 64, 64, 1, {{0, 64}}},
      {"work for three bands on 16 processors", 16, false, 3 * kBandWidth / 48, 48, 1, evenBands(3, 16)},
  };
  bool bottomUp = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbouring cases get opposite orientations, since the bands in y must not depend on it.
    bottomUp = !bottomUp;
    setProcessorCountForTesting(c.processors);
    Program program = recordingProgram();
    Image image(c.width, c.height, c.step);
    // Expecting exactly this many bands to meet makes them overlap in time, which the check for
    // distinct threads below relies on.
    startRecording(static_cast<int>(c.bands.size()));
    ASSERT_TRUE(render(*program, image, {.bottomUp = bottomUp, .forceThreads = c.forceThreads}));

    // The map sorts by the start of the band, so the comparison does not depend on which thread
    // recorded first.
    std::map<std::pair<int32_t, int32_t>, std::vector<RowCall>> byBand;
    for (const RowCall& call : rowCalls) byBand[{call.bandStart, call.bandEnd}].push_back(call);
    std::vector<Band> bands;
    for (const auto& [band, calls] : byBand) bands.push_back({band.first, band.second});
    ASSERT_EQ(bands, c.bands);

    std::vector<std::thread::id> threads;
    for (const auto& [band, calls] : byBand) {
      // One thread per band, the calling thread for the last; rows in memory order. Bands that
      // meet before they go on cannot share a thread.
      for (const RowCall& call : calls) EXPECT_EQ(call.thread, calls[0].thread);
      EXPECT_EQ(calls[0].thread == std::this_thread::get_id(), band.second == c.height) << band.first;
      EXPECT_EQ(std::find(threads.begin(), threads.end(), calls[0].thread), threads.end());
      threads.push_back(calls[0].thread);
      // The band is measured in y, so its extent is divided by the step to get the number of rows.
      ASSERT_EQ(static_cast<int32_t>(calls.size()), (band.second - band.first) / c.step);
      // Rows that follow each other in memory lie one stride apart in both orientations.
      for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].offset, calls[i - 1].offset + image.stride);
    }
    for (int32_t r = 0; r < image.rows; ++r) {
      EXPECT_EQ(image.at(r, 0), static_cast<uint8_t>(image.yOf(r, bottomUp))) << "row " << r;
    }
    EXPECT_TRUE(image.guardIntact());
    // At least, not exactly: workers made for earlier cases stay in the pool. One fewer than the
    // bands is enough, as the calling thread runs the last band.
    EXPECT_GE(BandPool::instance().count(), static_cast<int>(c.bands.size()) - 1);
  }
}

TEST_F(FrameRunnerTest, TheBandCountFollowsTheWorkAndTheProcessors) {
  const int32_t kMin = kBandWidth;
  const uint32_t kPixel = kBandDependentPixelCost;
  struct Case {
    const char* name;
    int32_t columns, rows;
    int processors;
    bool forceThreads;
    int bands;
    uint32_t pixelCost = kBandDependentPixelCost;
  } cases[] = {
      {"a 64 x 64 preview", 64, 64, 16, false, 1},
      {"just under two bands' work", kMin / 64, 2 * 64 - 1, 16, false, 1},
      {"two bands' work", kMin / 64, 2 * 64, 16, false, 2},
      {"full HD on 16 processors", 1920, 1080, 16, false, 16},
      {"full HD on 32 processors", 1920, 1080, 32, false, kMaxBands},
      {"full HD on the two processors of `taskset -c 0-1`", 1920, 1080, 2, false, 2},
      {"full HD on one processor", 1920, 1080, 1, false, 1},
      {"forced threads on a preview on one processor", 64, 64, 1, true, kForcedBands},
      {"forced threads on full HD on 32 processors", 1920, 1080, 32, true, kForcedBands},
      {"forced threads on four rows", 4096, 4, 16, true, 1},
      {"a palette pass", 256, 1, 16, true, 1},
      {"a wide image with no more rows than bands", 100 * kMin, 16, 16, false, 1},
      {"no pixels", 0, 0, 16, false, 1},
      // The work, not the pixels: a pixel ten times as dear needs a tenth of the pixels.
      {"a tenth of two bands' pixels at ten times the cost", kMin / 64, (2 * 64 + 9) / 10, 16, false, 2, 10 * kPixel},
      {"a 64 x 64 preview of dear pixels", 64, 64, 16, false, 4, kPixel * kMin * 4 / (64 * 64)},
      {"full HD of pixels that take 70 ps", 1920, 1080, 16, false, 3, 70},
      {"a 256 x 256 frame of pixels that take 250 ps", 256, 256, 16, false, 1, 250},
      {"full HD of free pixels", 1920, 1080, 16, false, 1, 0},
  };
  for (const Case& c : cases) {
    setProcessorCountForTesting(c.processors);
    EXPECT_EQ(bandCount(c.columns, c.rows, c.forceThreads, c.pixelCost), c.bands) << c.name;
  }
}

// The processors a process may run on are its affinity mask, which `taskset` sets.
TEST_F(FrameRunnerTest, TheProcessorCountIsTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "the test needs two processors";

  // The count is read once, so a fresh process (the threadsafe style runs this test again from
  // its start) narrows its mask before anything asks for it, as taskset -c 0-1 does.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Keeps the first two processors of the mask it was given; processors outside that mask could
  // not be chosen. The exit codes from 3 to 6 tell which step failed.
  auto twoProcessors = [&allowed] {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    if (sched_setaffinity(0, sizeof two, &two) != 0) _exit(3);
    // SetUp has set the count to 1, which would hide the mask.
    setProcessorCountForTesting(0);
    if (processorCount() != 2) _exit(4);
    Program program = recordingProgram();
    // Full HD is work for many more than two bands, so two bands can only come from the two
    // processors.
    Image image(1920, 1080, 1);
    // No meeting is asked for: the child only counts the distinct bands afterwards.
    startRecording(0);
    if (!render(*program, image)) _exit(5);
    std::vector<int32_t> starts;
    for (const RowCall& call : rowCalls) {
      if (std::find(starts.begin(), starts.end(), call.bandStart) == starts.end()) starts.push_back(call.bandStart);
    }
    _exit(starts.size() == 2 ? 0 : 6);
  };
  EXPECT_EXIT(twoProcessors(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  // The mask was narrowed in the child only, so this process still counts its full mask.
  setProcessorCountForTesting(0);
  EXPECT_EQ(processorCount(), CPU_COUNT(&allowed));
}

// Frame after frame with band counts that change, every band of every frame runs: no worker
// misses a hand-off, runs a band twice or finishes after its frame has returned.
TEST_F(FrameRunnerTest, EveryBandRunsInEveryHandOff) {
  Program program = programRunning(markRow);
  Image image(kBandWidth, 16, 1);
  // Nine counts, two orientations and forced threads on one frame in seven repeat together only
  // after 126 frames, so a hand-off follows many different predecessors.
  const int processors[] = {16, 2, 9, 16, 3, 5, 16, 12, 1};
  int wrongFrames = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    setProcessorCountForTesting(processors[frame % std::size(processors)]);
    const bool bottomUp = frame % 2 == 0;
    // Only the first byte of a row is reset, the one byte that markRow writes. Without this a
    // skipped band could pass on the values of an earlier frame.
    for (int32_t r = 0; r < image.rows; ++r) image.pixels[r * image.stride] = kUntouched;
    ASSERT_TRUE(render(*program, image, {.bottomUp = bottomUp, .forceThreads = frame % 7 == 0}));
    for (int32_t r = 0; r < image.rows; ++r) {
      if (image.at(r, 0) != image.yOf(r, bottomUp)) {
        // Counts a frame once, however many of its rows are wrong.
        ++wrongFrames;
        break;
      }
    }
  }
  EXPECT_EQ(wrongFrames, 0);
  EXPECT_EQ(program->faultCode, 0u);
}

// A fault stops the rows of its own band; the other bands of the frame are drawn whole.
TEST_F(FrameRunnerTest, AFaultEndsOnlyItsBand) {
  setProcessorCountForTesting(4);
  Program program = programRunning(markRowButTrapInTheFirstBand);
  Image image(kBandWidth, 40, 1);
  ASSERT_TRUE(render(*program, image, {.bottomUp = false}));
  EXPECT_EQ(program->faultCode, platform::kIllegalInstruction);
  for (int32_t r = 0; r < image.rows; ++r) {
    // Four bands of ten rows: the first draws row 0 and traps at row 1, so rows 1 to 9 keep the
    // filler and rows 10 to 39 are drawn.
    const uint8_t expected = r == 0 || r >= 10 ? static_cast<uint8_t>(r) : kUntouched;
    EXPECT_EQ(image.at(r, 0), expected) << "row " << r;
  }
  EXPECT_EQ(messages_, std::vector<std::string>{diagnosisMessage()});
  // The recorded fault has disabled the statement, so the next frame is refused.
  EXPECT_FALSE(render(*program, image, {.bottomUp = false}));
}

// A seeded picture of `rand` is the same whichever threads run which rows, and new where it
// should be: in the next frame, under another seed, in another colour channel.
TEST_F(FrameRunnerTest, RandRepeatsWithAnyNumberOfBands) {
  constexpr int32_t height = 512;
  const int32_t width = 16 * kBandWidth / height;
  // A pass of `program` over `rows` rows (1 for a palette pass).
  auto pass = [&](StatementProgram& program, int processors, bool forceThreads, int32_t channel = 0,
                  int32_t rows = 0) {
    const int32_t passHeight = rows > 0 ? rows : height;
    setProcessorCountForTesting(processors);
    Image image(width, passHeight, 1);
    EvalFrame frame{};
    fillFrame(frame, program, image.pixels.data(), width, passHeight, 1, false, 0, 256, 0, 0, channel, nullptr,
              nullptr, nullptr);
    EXPECT_TRUE(runImage(program, frame, forceThreads));
    return std::vector<uint8_t>(image.pixels.begin(), image.pixels.end() - kGuardBytes);
  };
  language::seedAllThreads(7);
  setProcessorCountForTesting(16);
  ASSERT_EQ(bandCount(width, height, false, kBandDependentPixelCost), 16);

  // Each picture is the first pass of a new statement, as in a new run of the program.
  const std::vector<uint8_t> alone = pass(*compiled("rand(256)"), 1, false);
  EXPECT_EQ(pass(*compiled("rand(256)"), 3, false), alone) << "three bands";
  EXPECT_EQ(pass(*compiled("rand(256)"), 16, false), alone) << "sixteen bands";
  EXPECT_EQ(pass(*compiled("rand(256)"), 1, true), alone) << "forced threads";
  EXPECT_NE(std::vector<uint8_t>(alone.begin(), alone.begin() + width),
            std::vector<uint8_t>(alone.begin() + width, alone.begin() + 2 * width))
      << "rows draw numbers of their own";
  EXPECT_EQ(std::set<uint8_t>(alone.begin(), alone.end()).size(), 256u);

  Program program = compiled("rand(256)");
  const std::vector<uint8_t> first = pass(*program, 16, false);
  EXPECT_EQ(first, alone);
  EXPECT_NE(pass(*program, 16, false), first) << "the next frame";
  EXPECT_NE(pass(*compiled("rand(256)"), 16, false, 1), alone) << "another channel";
  std::vector<uint8_t> palette = pass(*compiled("rand(256)"), 16, false, 0, 1);
  palette.resize(256);
  EXPECT_NE(palette, std::vector<uint8_t>(alone.begin(), alone.begin() + 256)) << "a palette pass";
  language::seedAllThreads(8);
  EXPECT_NE(pass(*compiled("rand(256)"), 16, false), alone) << "another seed";
  language::seedAllThreads(1);
}

TEST_F(FrameRunnerTest, ImagesMatchTheReferenceEvaluator) {
  struct Case {
    const char* bene;
    int32_t width, height, step;
    bool bottomUp;
    bool tables;
  } cases[] = {
      {"x*y+t", 64, 48, 1, true, false},
      {"x*y+t", 64, 48, 1, false, false},
      {"sqrt(x*x+y*y)+xm-ym+X/Y+T", 60, 42, 3, true, false},
      {"a=x*3,c=y/2,a+c*2", 40, 36, 2, false, false},
      {"rad(x,y)+theta(x,y)*2", 50, 40, 1, true, false},
      {"rad(x,y)+theta(x,y)*2", 256, 256, 1, true, true},
      {"[x,y]+{x,y}*3", 40, 30, 1, true, false},
      {"[x/2,y/2]+{x+1,y-1}", 40, 30, 2, false, false},
  };
  setProcessorCountForTesting(4);
  // A bottom-up source picture of 40 × 30 with stride 40.
  constexpr int32_t kSourceWidth = 40, kSourceHeight = 30;
  std::vector<uint8_t> sourceBits(kSourceWidth * kSourceHeight), sourceTopDown(sourceBits.size());
  for (int32_t row = 0; row < kSourceHeight; ++row) {
    for (int32_t column = 0; column < kSourceWidth; ++column) {
      const auto value = static_cast<uint8_t>(column * 7 + row * 13);
      sourceTopDown[row * kSourceWidth + column] = value;
      // The same picture in two orders: the top row goes to the last row of the bits that the
      // compiled code reads, and stays first in the copy for the reference. The width of 40 is a
      // multiple of four, so neither copy needs padding.
      sourceBits[(kSourceHeight - 1 - row) * kSourceWidth + column] = value;
    }
  }
  const SourceImageRecord source{0, nullptr, 0, nullptr, sourceBits.data(), kSourceWidth, kSourceHeight, kSourceWidth};
  const language::LookupTables& lookup = language::lookupTables();
  // Only the 256 × 256 case hands these over. The same formula also runs without tables, and both
  // are held to the reference.
  const LookupTablePair tables{lookup.radGrid.data(), lookup.thetaGrid.data()};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.bene);
    Program program = compiled(c.bene);
    Image image(c.width, c.height, c.step);
    Image previous(c.width, c.height, c.step);
    // Holds no padding, unlike the image: a width of 36 at step 2 gives rows of 18 bytes here and
    // of 20 there.
    std::vector<uint8_t> previousTopDown(static_cast<size_t>(previous.rows) * (c.width / c.step));
    for (int32_t r = 0; r < previous.rows; ++r) {
      // Turns the memory row into the row counted from the top, as the reference wants it: of 48
      // rows bottom-up, memory row 0 is row 47.
      const int32_t row = c.bottomUp ? previous.rows - 1 - r : r;
      for (int32_t column = 0; column < c.width / c.step; ++column) {
        const auto value = static_cast<uint8_t>(column * 3 + r * 5 + 1);
        previous.pixels[r * previous.stride + column] = value;
        previousTopDown[row * (c.width / c.step) + column] = value;
      }
    }
    const Pass pass{.bottomUp = c.bottomUp, .t = 7, .T = 300, .xm = 12, .ym = -5, .source = &source,
                    .tables = c.tables ? &tables : nullptr, .previous = previous.pixels.data()};
    ASSERT_TRUE(render(*program, image, pass));

    int mismatches = 0;
    for (int32_t r = 0; r < image.rows; ++r) {
      for (int32_t column = 0; column < c.width / c.step; ++column) {
        auto frame = testing::ReferenceFrame::imagePixel(column * c.step, image.yOf(r, c.bottomUp), c.width, c.height);
        frame.t = 7;
        frame.T = 300;
        frame.xm = 12;
        frame.ym = -5;
        frame.source = testing::ReferenceSource{kSourceWidth, kSourceHeight, sourceTopDown, nullptr};
        frame.previous = testing::ReferencePreviousImage{c.width / c.step, previous.rows, c.step, previousTopDown};
        // The reference evaluates the tree of the same program, so the test compares the generated
        // code with the meaning of the tree, not one parse with another.
        const auto expected = static_cast<uint8_t>(testing::evaluate(program->tree.root(), *program->symbols, frame));
        // A formula that hits either condition does not suit this comparison. After a division
        // overflow, for one, the compiled code stops its band and leaves no pixel to compare.
        ASSERT_FALSE(frame.divisionOverflow || frame.readBeforeStore);
        // The count rises for each wrong pixel, but only the first five are printed, so a broken
        // formula does not flood the output.
        if (image.at(r, column) != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "x " << column * c.step << " y " << image.yOf(r, c.bottomUp) << ": "
                        << int{image.at(r, column)} << " instead of " << int{expected};
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(image.guardIntact());
  }
}

TEST_F(FrameRunnerTest, AProgramWithoutCodeDrawsNothing) {
  setProcessorCountForTesting(4);
  StatementProgram empty;
  Image image(16, 40, 1);
  // A statement with no code counts as a success, not as one disabled by a fault.
  EXPECT_TRUE(render(empty, image));
  EXPECT_TRUE(image.untouched());
}

// The most negative value divided by -1 faults at the first pixel of every band in every frame.
TEST_F(FrameRunnerTest, DivisionFaultsStopTheBandsButNeverTheStatement) {
  // The quotient 2147483648 does not fit 32 bits, so the processor raises a divide error instead
  // of giving a result.
  Program program = compiled("a=-1,(-2147483647-1)/a");
  Image image(16, 40, 1);
  for (int frame = 0; frame < 2000; ++frame) {
    setProcessorCountForTesting(frame % 3 == 0 ? 1 : 4);
    // Forcing threads splits even this small image, so the fault also occurs on the workers.
    ASSERT_TRUE(render(*program, image, {.bottomUp = frame % 2 == 0, .forceThreads = frame % 5 == 0}));
  }
  EXPECT_EQ(program->faultCode, 0u);
  EXPECT_TRUE(image.untouched());
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(std::filesystem::exists(diagnosisPath()));

  // The same threads have to draw a correct picture after having left so many faulting bands.
  Program sum = compiled("x+y");
  Image after(16, 40, 1);
  ASSERT_TRUE(render(*sum, after, {.bottomUp = false}));
  for (int32_t r = 0; r < after.rows; ++r) EXPECT_EQ(after.at(r, 5), r + 5);
}

TEST_F(FrameRunnerTest, ADivisionFaultKeepsWhatTheBandWroteBeforeIt) {
  // x = 4 divides by -1: each band's first row stores the word of x = 0 to 3, then stops.
  setProcessorCountForTesting(2);
  Program program = compiled("(-2147483647-1)/(x-5)");
  for (bool bottomUp : {false, true}) {
    // Two bands' work in eight rows: on two processors the bands have four rows each, so memory
    // rows 0 and 4 are the first of their bands in both orientations.
    Image image(2 * kBandWidth / 8, 8, 1);
    ASSERT_TRUE(render(*program, image, {.bottomUp = bottomUp}));
    for (int32_t r = 0; r < image.rows; ++r) {
      for (int32_t column = 0; column < image.stride; ++column) {
        const bool written = (r == 0 || r == 4) && column < 4;
        // Divides in 64 bits so that the test cannot overflow, and only for columns below 4, so
        // the zero divisor at column 5 is not reached. Column 0 gives 429496729, whose low byte is
        // 153.
        const uint8_t expected = written ? static_cast<uint8_t>(INT64_C(-2147483648) / (column - 5)) : kUntouched;
        EXPECT_EQ(image.at(r, column), expected) << "row " << r << " column " << column;
      }
    }
  }
  EXPECT_EQ(program->faultCode, 0u);
}

TEST_F(FrameRunnerTest, AnAccessViolationDisablesTheStatementAfterOneDiagnosis) {
  setProcessorCountForTesting(4);
  Program program = compiled("[x,y]");
  const SourceImageRecord missing{0, nullptr, 0, nullptr, nullptr, 16, 64, 16};  // no pixels behind it
  Image image(16, 40, 1);
  ASSERT_TRUE(render(*program, image, {.source = &missing}));
  EXPECT_EQ(program->faultCode, platform::kAccessViolation);
  const uintptr_t base = testing::runningCodeBase(*program);
  EXPECT_GE(testing::faultAddress(program->faultContext), base);
  EXPECT_LT(testing::faultAddress(program->faultContext), base + testing::runningCodeSize(*program));
#if defined(__x86_64__)
  EXPECT_EQ(program->faultContext.r14, 0u) << "the index of the first pixel";
#else
  EXPECT_EQ(program->faultContext.esi, 0u) << "x of the first pixel";
#endif
  EXPECT_TRUE(image.untouched());
  EXPECT_EQ(messages_, std::vector<std::string>{diagnosisMessage()});
  ASSERT_TRUE(std::filesystem::exists(diagnosisPath()));
  EXPECT_EQ(readFile(diagnosisPath()).value_or("").rfind("Zarno error diagnosis file.", 0), 0u);

  std::filesystem::remove(diagnosisPath());
  EXPECT_FALSE(render(*program, image, {.source = &missing}));
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(diagnosisPath()));
}

// Hand-made row functions that fault in the bands of the workers only, of the calling thread
// only, or everywhere.
TEST_F(FrameRunnerTest, FaultsAreRecordedFromEveryThread) {
#if defined(__x86_64__)
  auto faultingWhere = [](uint8_t jump) {
    Bytes code = {0x81, 0xBF};  // CMP DWORD [RDI+bandEnd], 40  (the frame's bandEnd)
    append32(code, static_cast<uint32_t>(offsetof(EvalFrame, bandEnd)));
    append32(code, 40);
    code.insert(code.end(), {jump, 0x01,  // JNE or JE to the fault
                             0xC3,        // RET
                             0x0F, 0x0B});  // UD2
    return code;
  };
  constexpr size_t kUd2Offset = 13;
#else
  auto faultingWhere = [](uint8_t jump) {
    Bytes code = {0x8B, 0x44, 0x24, 0x04,  // MOV EAX, [ESP+4]        (the frame)
                  0x81, 0xB8, 0xDC, 0x00, 0x00, 0x00};  // CMP DWORD [EAX+220], 40  (bandEnd)
    append32(code, 40);
    code.insert(code.end(), {jump, 0x03,     // JNE or JE to the fault
                             0xC2, 0x04, 0x00,  // RET 4
                             0x0F, 0x0B});      // UD2
    return code;
  };
  constexpr size_t kUd2Offset = 19;
#endif
  struct Case {
    const char* name;
    Bytes code;
    uint32_t expected;
    size_t faultOffset;
    int processors;
  } cases[] = {
      {"ud2 on the workers", faultingWhere(0x75), platform::kIllegalInstruction, kUd2Offset, 4},
      {"ud2 on the calling thread", faultingWhere(0x74), platform::kIllegalInstruction, kUd2Offset, 4},
      {"ud2 alone", {0x0F, 0x0B}, platform::kIllegalInstruction, 0, 1},
      {"read of address 0 everywhere", testing::readOfAddressZero(), platform::kAccessViolation, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setProcessorCountForTesting(c.processors);
    Program program = compiled("y");
    testing::runMachineCode(*program, c.code);
    Image image(kBandWidth, 40, 1);
    messages_.clear();
    ASSERT_TRUE(render(*program, image));
    EXPECT_EQ(program->faultCode, c.expected);
    EXPECT_EQ(testing::faultAddress(program->faultContext), testing::runningCodeBase(*program) + c.faultOffset);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(render(*program, image));
    EXPECT_EQ(messages_.size(), 1u);
  }
}

TEST_F(FrameRunnerTest, ThousandsOfFaultsLeaveThePoolWorking) {
  makeDataDirectoryUnwritable();  // which also means: no file and no message
  setProcessorCountForTesting(4);
  Program ud2 = compiled("y"), null = compiled("y");
  testing::runMachineCode(*ud2, {0x0F, 0x0B});
  testing::runMachineCode(*null, testing::readOfAddressZero());
  Image image(kBandWidth, 40, 1);
  everyWorkerRunsABand();  // each thread maps its signal stack and frame buffer once
  setProcessorCountForTesting(4);
  const int mappings = mappingCount();
  int recorded = 0;
  for (int frame = 0; frame < 3000; ++frame) {
    StatementProgram& program = frame % 2 == 0 ? *ud2 : *null;
    program.faultCode = 0;
    recorded += render(program, image) && program.faultCode != 0;
  }
  EXPECT_EQ(recorded, 3000);
  // AddressSanitizer maps memory of its own for every long jump off an alternate signal stack,
  // and valgrind maps and unmaps as it translates.
  if (!kAddressSanitizer && !testing::underValgrind()) {
    EXPECT_EQ(mappingCount(), mappings);
  }
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(image.untouched());

  Program sum = compiled("x+y");
  ASSERT_TRUE(render(*sum, image, {.bottomUp = false}));
  for (int32_t r = 0; r < image.rows; ++r) EXPECT_EQ(image.at(r, 3), r + 3);
}

TEST_F(FrameRunnerTest, StoppedWorkersComeBackOnDemand) {
  setProcessorCountForTesting(8);
  Program program = recordingProgram();
  Image image(kBandWidth, 40, 1);
  ASSERT_TRUE(render(*program, image));
  // The pool must be able to start again after this: the next frame asks for workers as if there
  // had never been any.
  BandPool::instance().stopAll();
  EXPECT_EQ(BandPool::instance().count(), 0);
  // Also drops the records of the first frame, which would otherwise keep the bands from meeting.
  // Meeting puts the eight bands on eight threads, seven of them workers.
  startRecording(8);
  ASSERT_TRUE(render(*program, image));
  bandsMeeting = 0;
  EXPECT_EQ(BandPool::instance().count(), 7);
  std::vector<std::thread::id> threads;
  for (const RowCall& call : rowCalls) {
    if (std::find(threads.begin(), threads.end(), call.thread) == threads.end()) threads.push_back(call.thread);
  }
  EXPECT_EQ(threads.size(), 8u);
}

// A child forked while the workers exist has none of their threads: it makes its own and stops
// them when it exits, instead of waiting for its parent's forever.
TEST_F(FrameRunnerTest, AForkedChildRendersWithWorkersOfItsOwn) {
  setProcessorCountForTesting(4);
  // Every worker runs a band before the fork: one forked while a new thread is still starting
  // could leave the child a lock of the sanitizer's runtime that no thread will ever release.
  Program recording = recordingProgram();
  Image bands(kBandWidth, 8, 1);
  startRecording(4);
  ASSERT_TRUE(render(*recording, bands));
  bandsMeeting = 0;
  ASSERT_EQ(BandPool::instance().count(), 3);
  ASSERT_EQ(bandsBegun.load(), 4);
  Program program = compiled("x+y");
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  auto renderAndExit = [&] {
    Image child(kBandWidth, 40, 1);
    bool right = render(*program, child, {.bottomUp = false});
    for (int32_t r = 0; r < child.rows; ++r) right = right && child.at(r, 2) == r + 2;
    if (kAddressSanitizer) {
      // The leak check at exit would report the parent threads' records that the C library
      // keeps for their thread-local objects.
      BandPool::instance().shutDown();
      _exit(right ? 0 : 1);
    }
    std::exit(right ? 0 : 1);
  };
  EXPECT_EXIT(renderAndExit(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Only one frame at a time has the workers; a frame that finds them busy runs on its own thread.
TEST_F(FrameRunnerTest, FramesOfSeveralThreadsAtOnceAreAllRight) {
  setProcessorCountForTesting(8);
  // Each caller has a statement and an image of its own, and the offset gives it pictures of its
  // own, so rows drawn for another caller's frame would show.
  auto renderMany = [](int offset, int& wrongFrames) {
    Program program = compiled("x+y+t");
    Image image(8 * kBandWidth / 64, 64, 1);  // eight bands' work
    for (int t = 0; t < 100; ++t) {
      render(*program, image, {.bottomUp = false, .t = t + offset});
      for (int32_t r = 0; r < image.rows; ++r) {
        if (image.at(r, 1) != static_cast<uint8_t>(1 + r + t + offset)) {
          ++wrongFrames;
          break;
        }
      }
    }
  };
  // One counter per thread, read only after the joins, so they need no lock.
  int wrong[3] = {};
  std::thread first(renderMany, 0, std::ref(wrong[0]));
  std::thread second(renderMany, 100, std::ref(wrong[1]));
  renderMany(200, wrong[2]);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0] + wrong[1] + wrong[2], 0);
}

TEST_F(FrameRunnerTest, TheDiagnosisFileHoldsTheFaultTheTextAndTheListing) {
  Program program = compiled("x+y*2");
  program->faultCode = 0xC0000005;
#if defined(__x86_64__)
  program->faultContext = {0x1,        0x22,        0x333,        0x4444,      0x55555,     0x666666,
                           0x7777777,  0x88888888,  0x100000001,  0x10,        0x11,        0x12,
                           0x13,       0x14,        0x15,         0x16,        0xFEEDFACEDEADBEEF};
  const std::string registers = "rax: 0000000000000001\r\n"
                                "rbx: 0000000000000022\r\n"
                                "rcx: 0000000000000333\r\n"
                                "rdx: 0000000000004444\r\n"
                                "rsi: 0000000000055555\r\n"
                                "rdi: 0000000000666666\r\n"
                                "rbp: 0000000007777777\r\n"
                                "rsp: 0000000088888888\r\n"
                                "rip: feedfacedeadbeef\r\n"
                                "r8: 0000000100000001\r\n"
                                "r9: 0000000000000010\r\n"
                                "r10: 0000000000000011\r\n"
                                "r11: 0000000000000012\r\n"
                                "r12: 0000000000000013\r\n"
                                "r13: 0000000000000014\r\n"
                                "r14: 0000000000000015\r\n"
                                "r15: 0000000000000016\r\n";
#else
  program->faultContext = {0x1, 0x22, 0x333, 0x4444, 0x55555, 0x666666, 0x7777777, 0x88888888, 0xDEADBEEF};
  const std::string registers = "eax: 00000001\r\n"
                                "ebx: 00000022\r\n"
                                "ecx: 00000333\r\n"
                                "edx: 00004444\r\n"
                                "esi: 00055555\r\n"
                                "edi: 00666666\r\n"
                                "ebp: 07777777\r\n"
                                "esp: 88888888\r\n"
                                "eip: deadbeef\r\n";
#endif
  std::ofstream(diagnosisPath()) << std::string(20000, 'z');  // an older, longer file is replaced
  writeDiagnosis(*program);

  const std::string address(bugReportAddress());
  const std::string expected = "Zarno error diagnosis file.  Please mail to " + address + "\r\n\r\n" +
                               "Code: c0000005\r\n" + registers +
                               "x+y*2\r\n"
                               "\r\n\r\n"
                               "x == SI\r\n\r\n" +
                               listProgram(*program);
  EXPECT_EQ(readFile(diagnosisPath()).value_or(""), expected);
  EXPECT_EQ(messages_, std::vector<std::string>{diagnosisMessage()});
  EXPECT_FALSE(address.empty());

  makeDataDirectoryUnwritable();
  writeDiagnosis(*program);
  EXPECT_EQ(messages_.size(), 1u);
}

}  // namespace
}  // namespace zarno::codegen
