// Faults injected into running code, over and over on every band thread, and benes written to
// break the compiler: each must end in a recovered band, a clear compile message or a correct
// picture, never in a crashed or slowly leaking process.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codegen/band_pool.h"
#include "codegen/frame_runner.h"
#include "codegen/statement_program.h"
#include "language/compile_messages.h"
#include "language/parser.h"
#include "platform/executable_memory.h"
#include "platform/fault_guard.h"
#include "platform/guarded_memory.h"
#include "platform/message_sink.h"
#include "reference/reference_evaluator.h"
#include "render/bene_renderer.h"
#include "signals/sound_arrays.h"
#include "support/hand_made_code.h"
#include "support/memory_checkers.h"
#include "support/temporary_directory.h"
#include "surface/image_surface.h"

namespace zarno::codegen {
namespace {

using Program = std::unique_ptr<StatementProgram>;
using Bytes = std::vector<uint8_t>;

using testing::kAddressSanitizer;

// Every band on its own thread: 15 workers and the calling thread.
constexpr int kAllBands = kMaxBands;

// A program whose row function is `bytes`; its statement only supplies the symbols.
// Programs here count each pixel as a statement whose picture depends on its bands does, so that
// the bands of an image follow its pixels in either build.
Program handMadeProgram(const Bytes& bytes) {
  auto program = std::make_unique<StatementProgram>();
  EXPECT_TRUE(program->compileDefault("y"));
  testing::runMachineCode(*program, bytes);
  program->pixelCost = kBandDependentPixelCost;
  return program;
}

// The program, or null with the message in `message`.
Program compiled(const std::string& text, std::string* message = nullptr) {
  auto program = std::make_unique<StatementProgram>();
  language::ParseError error;
  const char* position = text.c_str();
  if (program->compileText(position, error)) {
    program->pixelCost = kBandDependentPixelCost;
    return program;
  }
  if (message != nullptr) *message = std::string(error.message());
  return nullptr;
}

bool insideCode(const StatementProgram& program, uintptr_t address) {
  const uintptr_t base = testing::runningCodeBase(program);
  return address >= base && address < base + testing::runningCodeSize(program);
}

bool render(StatementProgram& program, surface::ImageSurface& image, int32_t t = 0,
            const SourceImageRecord* source = nullptr) {
  EvalFrame frame{};
  fillFrame(frame, program, image.bits(), image.width(), image.height(), 1, !image.isDirectDraw(), t, 256, 0, 0, 0,
            source, nullptr, nullptr);
  return runImage(program, frame, false);
}

std::unique_ptr<surface::ImageSurface> makeSurface(int32_t width, int32_t height,
                                                   surface::SurfaceKind kind = surface::SurfaceKind::Windowed) {
  auto image = std::make_unique<surface::ImageSurface>();
  EXPECT_TRUE(image->create(width, height, 8, kind));
  return image;
}

bool allZero(const surface::ImageSurface& image) {
  for (int32_t y = 0; y < image.height(); ++y) {
    const uint8_t* line = image.line(y);
    if (std::any_of(line, line + image.width(), [](uint8_t p) { return p != 0; })) return false;
  }
  return true;
}

// Pixels that differ from what the reference evaluator computes for them; the first few are
// reported.
int referenceMismatches(const StatementProgram& program, const surface::ImageSurface& image, int32_t t) {
  int mismatches = 0;
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      auto frame = testing::ReferenceFrame::imagePixel(x, y, image.width(), image.height());
      frame.t = t;
      frame.sound = signals::soundArrays();
      const auto expected = static_cast<uint8_t>(testing::evaluate(program.tree.root(), *program.symbols, frame));
      EXPECT_FALSE(frame.readBeforeStore || frame.divisionOverflow) << "the bene leaves its pixels open";
      const uint8_t actual = image.line(y)[x];
      if (actual != expected && ++mismatches <= 3) {
        ADD_FAILURE() << "x " << x << " y " << y << ": " << int{actual} << " instead of " << int{expected};
      }
    }
  }
  return mismatches;
}

// Pages of the whole process and of its resident part.
struct MemoryUse {
  long pages = 0;
  long resident = 0;
};

MemoryUse memoryUse() {
  MemoryUse use;
  std::ifstream("/proc/self/statm") >> use.pages >> use.resident;
  return use;
}

// Each test gets a data directory of its own that cannot be written: diagnosis files are tried
// and fail silently, so that thousands of faults leave no files and no messages behind.
class FaultInjectionTest : public testing::DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    std::ofstream(home_ + "/file") << "x";
    zarnoHome_.set(home_ + "/file/zarno");
    previousSink_ = platform::setMessageSink([this](std::string_view text) { messages_.emplace_back(text); });
    setProcessorCountForTesting(kAllBands);
  }

  void TearDown() override {
    setProcessorCountForTesting(0);
    platform::setMessageSink(std::move(previousSink_));
  }

  platform::MessageSink previousSink_;
  std::vector<std::string> messages_;
};

// --- faults in running code ---------------------------------------------------------------

std::atomic<int> bandsBegun{0};

// A row function whose bands all wait at their first row until every band of the frame has
// begun (for at most 20 s): each band then runs on a thread of its own.
ZARNO_TEST_ROW(meetAtTheFirstRow) {
  const auto& program = *static_cast<const StatementProgram*>(frame->program);
  const int32_t y = frame->slots[program.symbols->entry(program.symbols->find("y")).slot];
  const int32_t first = frame->bottomUp != 0 ? frame->bandEnd - frame->step : frame->bandStart;
  if (y == first) {
    ++bandsBegun;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bandsBegun < kAllBands && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  frame->output += frame->stride;
}

// Has every worker run a band, so that each has made its signal stack and frame buffer.
void everyWorkerRunsABand(surface::ImageSurface& image) {
  auto program = std::make_unique<StatementProgram>();
  EXPECT_TRUE(program->compileDefault("y"));
  testing::runRowFunction(*program, meetAtTheFirstRow);
  program->pixelCost = kBandDependentPixelCost;
  bandsBegun = 0;
  EXPECT_TRUE(render(*program, image));
  EXPECT_EQ(bandsBegun.load(), kAllBands);
}

// Every kind of fault at the first pixel of every band, frame after frame. A recorded fault
// disables the statement; it is enabled again for the next frame, as a newly set bene would be.
TEST_F(FaultInjectionTest, FaultsInEveryBandFrameAfterFrameLeaveNothingBehind) {
  const SourceImageRecord noPixels{0, nullptr, 0, nullptr, nullptr, 16, 64, 16};  // reads the null page
  const SourceImageRecord badPalette{0, nullptr, 0, reinterpret_cast<const uint8_t*>(16), nullptr, 0, 0, 0};
  struct Case {
    const char* name;
    Program program;
    const SourceImageRecord* source;
    uint32_t recorded;  // 0: a division fault, which only ends the band
    bool inCode;        // the fault is raised by the statement's own code, not an evaluator
  };
  Case cases[] = {
      {"a source picture without pixels", compiled("[x,y]+1"), &noPixels, platform::kAccessViolation, true},
      {"a palette that is not there", compiled("pal(0,x*3)"), &badPalette, platform::kAccessViolation, false},
      {"an illegal instruction", handMadeProgram({0x0F, 0x0B}), nullptr, platform::kIllegalInstruction, true},
      {"the most negative number divided by -1", compiled("a=-1,(-2147483647-1)/a"), nullptr, 0, true},
      {"its remainder", compiled("a=-1,y+(-2147483647-1)%a"), nullptr, 0, true},
  };
  // Wide enough for every band to be worth its own thread.
  std::unique_ptr<surface::ImageSurface> image = makeSurface(static_cast<int32_t>(kAllBands * (kMinBandWork / kBandDependentPixelCost) / 64), 64);

  auto storm = [&](int frames) {
    for (Case& c : cases) {
      int wrong = 0;
      for (int frame = 0; frame < frames; ++frame) {
        c.program->faultCode = 0;
        bool right = render(*c.program, *image, frame, c.source) && c.program->faultCode == c.recorded;
        if (c.recorded != 0) {
          right = right && insideCode(*c.program, testing::faultAddress(c.program->faultContext)) == c.inCode &&
                  !render(*c.program, *image, frame, c.source);  // disabled
        }
        wrong += !right;
      }
      EXPECT_EQ(wrong, 0) << c.name;
    }
  };
  everyWorkerRunsABand(*image);
  storm(20);  // workers, their alternate stacks and the allocator's pools exist from here
  const MemoryUse before = memoryUse();
  storm(400);
  const MemoryUse after = memoryUse();

  // 32000 faults; a leak of even a few bytes each would show. Under AddressSanitizer or valgrind
  // the process also holds the checker's memory, which grows by design (freed blocks are kept
  // back for a while, and AddressSanitizer frees and keeps something at every long jump off an
  // alternate stack); their own leak checks look for leaks instead.
  constexpr long kNoisePages = 64;
  if (!kAddressSanitizer && !testing::underValgrind()) {
    EXPECT_LE(after.pages - before.pages, kNoisePages);
    EXPECT_LE(after.resident - before.resident, kNoisePages);
  }
  EXPECT_TRUE(allZero(*image)) << "every fault came before the band's first store";
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(BandPool::instance().count(), kAllBands - 1);

  Program next = compiled("x*y+t*3-(x^y)");
  ASSERT_TRUE(render(*next, *image, 5));
  EXPECT_EQ(next->faultCode, 0u);
  EXPECT_EQ(referenceMismatches(*next, *image, 5), 0);
}

// Faults outside generated code are none of the guard's business, even on the threads and in the
// process that have just recovered from faults in every band.
class FaultInjectionDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (kAddressSanitizer) {
      // The threadsafe style starts the child afresh, so it reads these options: without the
      // sanitizer's own fault handlers the default actions are what the guard must fall back to.
      const char* options = std::getenv("ASAN_OPTIONS");
      hadOptions_ = options != nullptr;
      if (hadOptions_) savedOptions_ = options;
      const std::string noHandlers = "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
      setenv("ASAN_OPTIONS", (savedOptions_.empty() ? noHandlers : savedOptions_ + ":" + noHandlers).c_str(), 1);
    }
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, style_);
    if (kAddressSanitizer) {
      if (hadOptions_) {
        setenv("ASAN_OPTIONS", savedOptions_.c_str(), 1);
      } else {
        unsetenv("ASAN_OPTIONS");
      }
    }
  }

  std::string style_;
  std::string savedOptions_;
  bool hadOptions_ = false;
};

TEST_F(FaultInjectionDeathTest, AFaultOutsideGeneratedCodeStillEndsTheProcess) {
  struct Case {
    const char* name;
    Bytes code;
    int signal;
    bool freshThread;  // one that never entered a guard
  };
  Bytes readAndReturn = testing::readOfAddressZero();
  readAndReturn.push_back(0xC3);  // RET
  const Case cases[] = {
      {"read of address 0 on the rendering thread", readAndReturn, SIGSEGV, false},
      {"read of address 0 on a fresh thread", readAndReturn, SIGSEGV, true},
      {"division by zero on the rendering thread", {0x33, 0xC9, 0xF7, 0xF1, 0xC3}, SIGFPE, false},  // XOR ECX, ECX; DIV ECX
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto faultAfterAFaultyFrame = [&c] {
      setenv("ZARNO_HOME", "/dev/null/zarno", 1);  // no diagnosis file, no message
      setProcessorCountForTesting(kAllBands);
      Program ud2 = handMadeProgram({0x0F, 0x0B});
      std::unique_ptr<surface::ImageSurface> image = makeSurface(16, 64);
      if (!render(*ud2, *image) || ud2->faultCode != platform::kIllegalInstruction) _exit(3);
      platform::ExecutableMemory code(c.code.size());
      std::copy(c.code.begin(), c.code.end(), code.base());
      if (!code.makeExecutable()) _exit(5);
      auto run = reinterpret_cast<void (*)()>(code.base());
      if (c.freshThread) {
        std::thread(run).join();
      } else {
        run();
      }
      _exit(4);
    };
    EXPECT_EXIT(faultAfterAFaultyFrame(), ::testing::KilledBySignal(c.signal), "");
  }
}

// --- guard pages ---------------------------------------------------------------------------

// Row function: writes the last word of its row and the first word after it, then moves the
// output to the next row. Only the last row's second store leaves the image.
#if defined(__x86_64__)
const Bytes kStoreOneWordTooFar = {
    0x48, 0x8B, 0x4F, 0x10,                    // MOV RCX, [RDI+16]       (output)
    0x48, 0x63, 0x47, 0x20,                    // MOVSXD RAX, [RDI+32]    (stride)
    0x48, 0x01, 0xC1,                          // ADD RCX, RAX
    0x48, 0x89, 0x4F, 0x10,                    // MOV [RDI+16], RCX
    0xC7, 0x41, 0xFC, 0x01, 0x01, 0x01, 0x01,  // MOV DWORD [RCX-4], 0x01010101
    0xC7, 0x01, 0x02, 0x02, 0x02, 0x02,        // MOV DWORD [RCX], 0x02020202
    0xC3,                                      // RET
};
constexpr size_t kStrayStoreOffset = 22;
static_assert(offsetof(EvalFrame, output) == 16 && offsetof(EvalFrame, stride) == 32);
#else
const Bytes kStoreOneWordTooFar = {
    0x8B, 0x44, 0x24, 0x04,                    // MOV EAX, [ESP+4]        (the frame)
    0x8B, 0x48, 0x0C,                          // MOV ECX, [EAX+12]       (output)
    0x03, 0x48, 0x14,                          // ADD ECX, [EAX+20]       (+ stride)
    0x89, 0x48, 0x0C,                          // MOV [EAX+12], ECX
    0xC7, 0x41, 0xFC, 0x01, 0x01, 0x01, 0x01,  // MOV DWORD [ECX-4], 0x01010101
    0xC7, 0x01, 0x02, 0x02, 0x02, 0x02,        // MOV DWORD [ECX], 0x02020202
    0xC2, 0x04, 0x00,                          // RET 4
};
constexpr size_t kStrayStoreOffset = 20;
#endif

uintptr_t addressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The register that holds the stray store's address.
uintptr_t storeAddress(const FaultContext& r) {
#if defined(__x86_64__)
  return r.rcx;
#else
  return r.ecx;
#endif
}

TEST_F(FaultInjectionTest, AStoreOneWordPastTheImageFaultsAtOnce) {
  if (!platform::guardPagesEnabled()) GTEST_SKIP() << "guard pages are off: the store would land in the heap";
  setProcessorCountForTesting(1);
  struct Case {
    const char* name;
    int32_t width, height;
    surface::SurfaceKind kind;
  } cases[] = {
      {"windowed, rows padded to whole words", 13, 7, surface::SurfaceKind::Windowed},
      {"windowed, rows of whole words", 16, 5, surface::SurfaceKind::Windowed},
      {"top-down", 10, 3, surface::SurfaceKind::TopDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<surface::ImageSurface> image = makeSurface(c.width, c.height, c.kind);
    Program program = handMadeProgram(kStoreOneWordTooFar);
    ASSERT_TRUE(render(*program, *image));
    EXPECT_EQ(program->faultCode, platform::kAccessViolation);
    EXPECT_EQ(testing::faultAddress(program->faultContext), testing::runningCodeBase(*program) + kStrayStoreOffset);
    const uint8_t* end = image->bits() + static_cast<size_t>(image->stride()) * static_cast<size_t>(image->height());
    EXPECT_EQ(storeAddress(program->faultContext), addressOf(end));
    // The image's very last word was still written: the guard begins right behind it.
    EXPECT_EQ(std::vector<uint8_t>(end - 4, end), std::vector<uint8_t>(4, 0x01));
  }
}

TEST_F(FaultInjectionTest, CodeReachingPastItsFrameCopyFaultsAtOnce) {
  if (!platform::guardPagesEnabled()) GTEST_SKIP() << "guard pages are off: the read would find the stack";
  setProcessorCountForTesting(1);
#if defined(__x86_64__)
  static_assert(offsetof(EvalFrame, bandEnd) == 276 && sizeof(EvalFrame) == 280);
  Program program = handMadeProgram({
      0x8B, 0x8F, 0x14, 0x01, 0x00, 0x00,  // MOV ECX, [RDI+276]     (bandEnd, its last field)
      0x8B, 0x97, 0x18, 0x01, 0x00, 0x00,  // MOV EDX, [RDI+280]     (one word past it)
      0xC3,                                // RET
  });
  constexpr size_t kStrayReadOffset = 6;
#else
  Program program = handMadeProgram({
      0x8B, 0x44, 0x24, 0x04,              // MOV EAX, [ESP+4]       (the frame copy)
      0x8B, 0x88, 0xDC, 0x00, 0x00, 0x00,  // MOV ECX, [EAX+220]     (bandEnd, its last field)
      0x8B, 0x90, 0xE0, 0x00, 0x00, 0x00,  // MOV EDX, [EAX+224]     (one word past it)
      0xC2, 0x04, 0x00,                    // RET 4
  });
  constexpr size_t kStrayReadOffset = 10;
#endif
  std::unique_ptr<surface::ImageSurface> image = makeSurface(16, 64);
  ASSERT_TRUE(render(*program, *image));
  EXPECT_EQ(program->faultCode, platform::kAccessViolation);
  EXPECT_EQ(testing::faultAddress(program->faultContext), testing::runningCodeBase(*program) + kStrayReadOffset);
  EXPECT_EQ(storeAddress(program->faultContext) & 0xFFFFFFFF, 64u) << "the band of the calling thread ends the image";
}

// --- hostile benes -------------------------------------------------------------------------

std::string repeated(const std::string& piece, int count) {
  std::string text;
  text.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A statement of exactly `length` characters: a number of as many digits as it takes, then
// `pieces` in turn, each after `joint`.
std::string ofLength(size_t length, const std::vector<std::string>& pieces, const std::string& joint) {
  std::string body;
  for (size_t i = 0; body.size() + joint.size() + pieces[i % pieces.size()].size() < length; ++i) {
    body += joint + pieces[i % pieces.size()];
  }
  return std::string(length - body.size(), '7') + body;
}

// Nested calls whose arguments are all computed, so that every level keeps values alive
// across the call inside it.
std::string nestedRotations(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "xrot(x*" + std::to_string(i + 2) + "-y,y+" + std::to_string(i) + ",";
  return text + "t+y" + std::string(static_cast<size_t>(depth), ')');
}

std::string manyVariables(int count) {
  std::string text;
  std::string sum = "0";
  for (int i = 0; i < count; ++i) {
    const std::string name = "v" + std::to_string(i);
    text += name + "=x*" + std::to_string(i + 1) + "+y" + (i > 0 ? "-v" + std::to_string(i - 1) : "") + ",";
    sum += "+" + name;
  }
  return text + sum;
}

// Terms that repeat one subexpression, each a value the compiler would share through a slot.
std::vector<std::string> sharingTerms(int count) {
  std::vector<std::string> terms;
  for (int i = 0; i < count; ++i) {
    const std::string part = "(x*" + std::to_string(i + 3) + "+y)";
    terms.push_back("sin" + part + "-cos" + part + "*" + part);
  }
  return terms;
}

std::string joined(const std::vector<std::string>& terms, const std::string& joint) {
  std::string text = terms.front();
  for (size_t i = 1; i < terms.size(); ++i) text += joint + terms[i];
  return text;
}

struct HostileCase {
  std::string name;
  std::string text;
  enum Expect { Anything, Picture, Message } expect;
  std::string messageStart;  // for Message: how the message begins
};

std::vector<HostileCase> hostileCases() {
  const std::string tooDeep(language::messageText(language::MessageId::NestingTooDeep));
  const std::string tooComplex(language::messageText(language::MessageId::TooManySlots));
  const int depth = language::kMaxTreeDepth;
  std::vector<HostileCase> cases = {
      // A chain of n operators is n levels deep below the statement's root and its last operand.
      {"an operator chain at the depth limit", "x" + repeated("+y", depth - 2), HostileCase::Picture, ""},
      {"an operator chain one level deeper", "x" + repeated("+y", depth - 1), HostileCase::Message, tooDeep},
      {"an operator chain 30000 long", "x" + repeated("*y-x", 15000), HostileCase::Message, tooDeep},
      {"a statement list at the depth limit", repeated("a=x+t,", depth - 3) + "a*y", HostileCase::Picture, ""},
      {"a statement list 30000 long", repeated("a=x+t,", 30000) + "a*y", HostileCase::Message, tooDeep},
      {"comparisons 30000 long", "x" + repeated("<y", 30000), HostileCase::Message, tooDeep},
      {"parentheses around every operand", repeated("(x+", 200) + "y" + repeated(")", 200), HostileCase::Picture, ""},
      {"2047 characters of arithmetic",
       ofLength(2047, {"y*3", "(x-t)/7", "x%5", "y<<2", "x>>1", "(x>y)", "~y", "!x", "-t"}, "+"),
       HostileCase::Picture, ""},
      {"4095 characters of arithmetic",
       ofLength(4095, {"y*3", "(x-t)/7", "x%5", "y<<2", "x>>1", "(x>y)", "~y", "!x", "-t"}, "^"),
       HostileCase::Picture, ""},
      {"4095 characters of calls",
       ofLength(4095, {"sin(x*y)", "xrot(x,y,t)", "abs(x-y)", "tri(x+y)", "yrot(y,x,t*2)", "sqrt(x*y)",
                       "(x<y?theta(x,y):rad(y,x))", "peg(y*9-x)", "tan(t)"}, "-"),
       HostileCase::Picture, ""},
      {"4095 characters of conditionals",
       ofLength(4095, {"(x>y?x-y:y-x)", "(x&&y?t:x||y)", "(x==y?1:(x<y?2:3))"}, "|"), HostileCase::Picture, ""},
      {"4095 characters of declarations",
       ofLength(4095, {"u=x*y", "v=u+t", "w=v^u", "k=w-y*3", "q=k/(x+1)", "u+v+w+k+q"}, ","), HostileCase::Picture, ""},
      {"every user variable", manyVariables(28), HostileCase::Picture, ""},
      {"one user variable too many", manyVariables(29), HostileCase::Message, "Unknown identifier: v28"},
      {"more shared values than slots", joined(sharingTerms(30), "+"), HostileCase::Picture, ""},
      {"more shared values than slots, at 4095 characters", ofLength(4095, sharingTerms(60), "-"),
       HostileCase::Picture, ""},
      {"calls nested beyond the slots", nestedRotations(60), HostileCase::Message, tooComplex},
  };
  for (int depth = 1; depth <= 48; ++depth) {
    cases.push_back({"rotations nested " + std::to_string(depth) + " deep", nestedRotations(depth), HostileCase::Anything, ""});
  }
  return cases;
}

TEST_F(FaultInjectionTest, HostileBenesGiveAMessageOrTheRightPictureNeverAFault) {
  std::unique_ptr<surface::ImageSurface> image = makeSurface(24, 40);
  int nestedCompiled = 0;
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    std::string message;
    Program program = compiled(c.text, &message);
    if (c.expect == HostileCase::Message) {
      EXPECT_TRUE(program == nullptr);
      EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message.substr(0, 80);
      continue;
    }
    if (program == nullptr) {
      EXPECT_EQ(c.expect, HostileCase::Anything) << message.substr(0, 80);
      EXPECT_FALSE(message.empty());
      continue;
    }
    nestedCompiled += c.expect == HostileCase::Anything;
    ASSERT_TRUE(render(*program, *image, 11));
    EXPECT_EQ(program->faultCode, 0u);
    EXPECT_EQ(referenceMismatches(*program, *image, 11), 0);
  }
  // Rotations nested a few levels deep are ordinary benes; somewhere below 48 the slots run out.
  EXPECT_GE(nestedCompiled, 4);
  EXPECT_LT(nestedCompiled, 48);
}

// The longest texts the bene input and the network allow, through the renderer: split into
// statements, compiled with their defaults and rendered in forced bands.
TEST_F(FaultInjectionTest, BenesOfTheLongestTextsRenderTheirPicture) {
  const std::string channels = "r=x*2;g=y*3;b=x+y+t;";
  for (size_t length : {size_t{2047}, size_t{4095}}) {
    SCOPED_TRACE(length);
    std::string text = channels + ofLength(length - channels.size(),
                                           {"sin(x*y)", "(x-t)/7", "xrot(x,y,t)", "(x>y?x:y)", "y<<3"}, "+");
    ASSERT_EQ(text.size(), length);
    render::BeneRenderer renderer;
    language::ParseError error;
    ASSERT_TRUE(renderer.loadBene("long", text, error)) << error.message().substr(0, 80);
    ASSERT_TRUE(renderer.initRenderer(24, 40, 1, 256, nullptr));
    ASSERT_TRUE(renderer.renderBene(0, 0, true));
    EXPECT_EQ(renderer.imageProgram()->faultCode, 0u);
    EXPECT_EQ(referenceMismatches(*renderer.imageProgram(), renderer.currentSurface(), 0), 0);
  }

  // A text that fails is retried without each of its line breaks in turn: with one every third
  // character that is over a thousand retries of the whole text, and still only a message.
  std::string broken = repeated("x+\n", 1364) + "x+@";
  ASSERT_EQ(broken.size(), 4095u);
  render::BeneRenderer renderer;
  language::ParseError error;
  EXPECT_FALSE(renderer.loadBene("broken", broken, error));
  EXPECT_TRUE(error.hasMessage());
}

}  // namespace
}  // namespace zarno::codegen
