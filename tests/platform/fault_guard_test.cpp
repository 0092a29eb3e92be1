#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_memory.h"
#include "support/memory_checkers.h"

namespace zarno::platform {
namespace {

using Body = void (*)(void*);

ExecutableMemory machineCode(std::initializer_list<uint8_t> bytes) {
  ExecutableMemory memory(bytes.size());
  std::copy(bytes.begin(), bytes.end(), memory.base());
  EXPECT_TRUE(memory.makeExecutable());
  return memory;
}

Body bodyOf(const ExecutableMemory& memory) { return reinterpret_cast<Body>(memory.base()); }

uintptr_t addressOf(const ExecutableMemory& memory, size_t offset) {
  return reinterpret_cast<uintptr_t>(memory.base() + offset);
}

// MOV EAX, [0]: a moffs32 form in 32-bit code; 64-bit code needs a ModRM with an absolute
// 32-bit address (A1 there takes a 64-bit one).
#if defined(__x86_64__)
#define READ_OF_ADDRESS_0 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00
#define WRITE_TO_ADDRESS_4 0xC7, 0x04, 0x25, 0x04, 0, 0, 0, 0x01, 0, 0, 0
#else
#define READ_OF_ADDRESS_0 0xA1, 0x00, 0x00, 0x00, 0x00
#define WRITE_TO_ADDRESS_4 0xC7, 0x05, 0x04, 0, 0, 0, 0x01, 0, 0, 0
#endif

using testing::kAddressSanitizer;

// Read from the maps file rather than probed with a system call on the address, which memory
// checkers report as a parameter pointing nowhere.
bool isMapped(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && at >= start && at < end) return true;
  }
  return false;
}

int mappingCount() {
  std::ifstream maps("/proc/self/maps");
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

struct FaultCase {
  const char* name;
  std::initializer_list<uint8_t> code;
  uint32_t expected;
  size_t eipOffset;  // where the processor reports the fault
};

const FaultCase kFaultCases[] = {
    {"ud2", {0x0F, 0x0B}, kIllegalInstruction, 0},
    {"read of address 0", {READ_OF_ADDRESS_0}, kAccessViolation, 0},  // MOV EAX, [0]
    {"write to address 4", {WRITE_TO_ADDRESS_4}, kAccessViolation, 0},  // MOV DWORD [4], 1
    {"hlt", {0xF4}, kPrivilegedInstruction, 0},
    {"division by zero", {0x33, 0xC9, 0xF7, 0xF1}, kIntegerDivideByZero, 2},  // XOR ECX, ECX; DIV ECX
    // MOV EAX, 0x80000000; CDQ; MOV ECX, -1; IDIV ECX: the processor raises the same divide
    // error as for a divisor of 0.
    {"most negative / -1", {0xB8, 0x00, 0x00, 0x00, 0x80, 0x99, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0xF9},
     kIntegerDivideByZero, 11},
#if defined(__x86_64__)
    // INTO is no instruction in 64-bit mode.
    {"into", {0xCE}, kIllegalInstruction, 0},
#else
    // MOV EAX, 0x7FFFFFFF; ADD EAX, 1; INTO: a trap, reported after the instruction.
    {"into after an overflow", {0xB8, 0xFF, 0xFF, 0xFF, 0x7F, 0x83, 0xC0, 0x01, 0xCE}, kIntegerOverflow, 9},
#endif
};

// Where a fault record says the processor stopped.
uintptr_t faultAddress(const FaultRegisters& r) {
#if defined(__x86_64__)
  return r.rip;
#else
  return r.eip;
#endif
}

TEST(FaultGuard, ABodyThatReturnsIsNoFault) {
  int calls = 0;
  FaultRecord fault;
  fault.code = 1;
  EXPECT_TRUE(runGuarded([](void* context) { ++*static_cast<int*>(context); }, &calls, fault));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fault.code, 0u);

  ExecutableMemory ret = machineCode({0xC3});
  EXPECT_TRUE(runGuarded(bodyOf(ret), nullptr, fault));
}

TEST(FaultGuard, EachFaultBecomesItsExceptionCode) {
  for (const FaultCase& c : kFaultCases) {
    ExecutableMemory code = machineCode(c.code);
    FaultRecord fault;
    EXPECT_FALSE(runGuarded(bodyOf(code), nullptr, fault)) << c.name;
    EXPECT_EQ(fault.code, c.expected) << c.name;
    EXPECT_EQ(faultAddress(fault.registers), addressOf(code, c.eipOffset)) << c.name;
  }
}

TEST(FaultGuard, AnInnerGuardCatchesOnlyTheFaultsOfItsOwnBody) {
  struct Nested {
    ExecutableMemory inner = machineCode({0x0F, 0x0B});                    // UD2
    ExecutableMemory outer = machineCode({READ_OF_ADDRESS_0});             // MOV EAX, [0]
    FaultRecord innerFault;
    bool innerReturned = true;
  } nested;
  FaultRecord outerFault;
  EXPECT_FALSE(runGuarded(
      [](void* context) {
        auto& n = *static_cast<Nested*>(context);
        n.innerReturned = runGuarded(bodyOf(n.inner), nullptr, n.innerFault);
        bodyOf(n.outer)(nullptr);
      },
      &nested, outerFault));
  EXPECT_FALSE(nested.innerReturned);
  EXPECT_EQ(nested.innerFault.code, kIllegalInstruction);
  EXPECT_EQ(outerFault.code, kAccessViolation);
}

TEST(FaultGuard, TheRegistersAreThoseAtTheFault) {
#if defined(__x86_64__)
  // MOV r64, 0x1111111111111111 * n for every register but RSP and RBP, then MOV RBP, RSP and a
  // read through RAX, which holds an unmapped address in the canonical range (a non-canonical
  // one raises a general protection fault instead of a page fault).
  std::vector<uint8_t> bytes;
  constexpr int kLoaded[] = {0, 3, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};  // RAX, RBX, RCX, RDX, RSI, RDI, R8-R15
  for (int n = 0; n < static_cast<int>(std::size(kLoaded)); ++n) {
    const int reg = kLoaded[n];
    bytes.push_back(reg < 8 ? 0x48 : 0x49);
    bytes.push_back(static_cast<uint8_t>(0xB8 + (reg & 7)));
    for (int i = 0; i < 8; ++i) bytes.push_back(i < 4 || n > 0 ? static_cast<uint8_t>(0x11 * (n + 1)) : 0);
  }
  bytes.insert(bytes.end(), {0x48, 0x8B, 0xEC, 0x8B, 0x00});  // MOV RBP, RSP; MOV EAX, [RAX]
  ExecutableMemory code(bytes.size());
  std::copy(bytes.begin(), bytes.end(), code.base());
  ASSERT_TRUE(code.makeExecutable());
  FaultRecord fault;
  ASSERT_FALSE(runGuarded(bodyOf(code), nullptr, fault));
  const FaultRegisters& r = fault.registers;
  EXPECT_EQ(fault.code, kAccessViolation);
  const uint64_t loaded[] = {r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.r8,  r.r9,
                             r.r10, r.r11, r.r12, r.r13, r.r14, r.r15};
  EXPECT_EQ(r.rax, 0x11111111u);
  for (int n = 1; n < static_cast<int>(std::size(loaded)); ++n) EXPECT_EQ(loaded[n], 0x1111111111111111u * (n + 1)) << n;
  EXPECT_EQ(r.rbp, r.rsp);
  EXPECT_NE(r.rsp, 0u);
  EXPECT_EQ(r.rip, addressOf(code, bytes.size() - 2));
#else
  ExecutableMemory code = machineCode({
      0xB8, 0x11, 0x11, 0x11, 0x11,  // MOV EAX, 0x11111111
      0xBB, 0x22, 0x22, 0x22, 0x22,  // MOV EBX, 0x22222222
      0xB9, 0x33, 0x33, 0x33, 0x33,  // MOV ECX, 0x33333333
      0xBA, 0x44, 0x44, 0x44, 0x44,  // MOV EDX, 0x44444444
      0xBE, 0x55, 0x55, 0x55, 0x55,  // MOV ESI, 0x55555555
      0xBF, 0x66, 0x66, 0x66, 0x66,  // MOV EDI, 0x66666666
      0x8B, 0xEC,                    // MOV EBP, ESP
      0x8B, 0x00,                    // MOV EAX, [EAX]
  });
  FaultRecord fault;
  ASSERT_FALSE(runGuarded(bodyOf(code), nullptr, fault));
  const FaultRegisters& r = fault.registers;
  EXPECT_EQ(fault.code, kAccessViolation);
  EXPECT_EQ(r.eax, 0x11111111u);
  EXPECT_EQ(r.ebx, 0x22222222u);
  EXPECT_EQ(r.ecx, 0x33333333u);
  EXPECT_EQ(r.edx, 0x44444444u);
  EXPECT_EQ(r.esi, 0x55555555u);
  EXPECT_EQ(r.edi, 0x66666666u);
  EXPECT_EQ(r.ebp, r.esp);
  EXPECT_NE(r.esp, 0u);
  EXPECT_EQ(r.eip, addressOf(code, 32));
#endif
}

// Every fault must leave the signal unblocked and nothing behind: a blocked SIGSEGV would kill
// the process at the next fault, and a leak per fault would show as new mappings.
TEST(FaultGuard, ThousandsOfFaultsInARowLeaveNothingBehind) {
  std::vector<ExecutableMemory> codes;
  for (const FaultCase& c : kFaultCases) codes.push_back(machineCode(c.code));
  FaultRecord fault;
  runGuarded(bodyOf(codes[0]), nullptr, fault);  // the thread's alternate stack exists from here
  const int mappings = mappingCount();
  int faults = 0;
  for (int i = 0; i < 5000; ++i) {
    const size_t which = i % codes.size();
    faults += !runGuarded(bodyOf(codes[which]), nullptr, fault) && fault.code == std::data(kFaultCases)[which].expected;
  }
  EXPECT_EQ(faults, 5000);
  // AddressSanitizer maps memory of its own for every long jump off an alternate signal stack.
  if (!kAddressSanitizer) {
    EXPECT_EQ(mappingCount(), mappings);
  }
  int calls = 0;
  EXPECT_TRUE(runGuarded([](void* context) { ++*static_cast<int*>(context); }, &calls, fault));
  EXPECT_EQ(calls, 1);
}

TEST(FaultGuard, EveryThreadHasItsOwnAlternateStackUntilItEnds) {
  constexpr int kThreads = 4;
  ExecutableMemory ud2 = machineCode({0x0F, 0x0B});
  std::vector<stack_t> stacks(kThreads);
  std::vector<int> faults(kThreads);
  std::vector<std::thread> threads;
  std::barrier allAlive(kThreads);  // no thread ends, and frees its stack, before all have one
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      FaultRecord fault;
      for (int n = 0; n < 1000; ++n) faults[i] += !runGuarded(bodyOf(ud2), nullptr, fault);
      sigaltstack(nullptr, &stacks[i]);
      allAlive.arrive_and_wait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(faults[i], 1000);
    ASSERT_EQ(stacks[i].ss_flags & SS_DISABLE, 0) << "thread " << i;
    EXPECT_GE(stacks[i].ss_size, 64u * 1024);
    for (int j = 0; j < i; ++j) EXPECT_NE(stacks[i].ss_sp, stacks[j].ss_sp);
    EXPECT_FALSE(isMapped(stacks[i].ss_sp)) << "still mapped after its thread ended";
  }
}

TEST(FaultGuard, AStackOverflowIsCaughtOnTheAlternateStack) {
  ExecutableMemory recurse = machineCode({0xE8, 0xFB, 0xFF, 0xFF, 0xFF});  // CALL itself
  ExecutableMemory ud2 = machineCode({0x0F, 0x0B});
  FaultRecord overflow, next;
  bool overflowReturned = true, nextReturned = true;
  std::thread thread([&] {
    overflowReturned = runGuarded(bodyOf(recurse), nullptr, overflow);
    nextReturned = runGuarded(bodyOf(ud2), nullptr, next);
  });
  thread.join();
  EXPECT_FALSE(overflowReturned);
  EXPECT_EQ(overflow.code, kAccessViolation);
  EXPECT_FALSE(nextReturned);
  EXPECT_EQ(next.code, kIllegalInstruction);
}

// Outside a guard the process behaves as if the guard's handlers were not there. Each death
// test runs in a fresh process, in which the handlers are installed by its first guard.
class FaultGuardDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (kAddressSanitizer) {
      // The threadsafe style starts the child afresh, so it reads these options: without the
      // sanitizer's own fault handlers the default actions are what the guard must fall back to.
      const char* options = std::getenv("ASAN_OPTIONS");
      if (options != nullptr) savedOptions_ = options;
      hadOptions_ = options != nullptr;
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

  static void faultAfterAGuard(std::initializer_list<uint8_t> bytes) {
    ExecutableMemory ud2 = machineCode({0x0F, 0x0B});
    FaultRecord fault;
    if (runGuarded(bodyOf(ud2), nullptr, fault) || fault.code != kIllegalInstruction) _exit(3);
    ExecutableMemory code = machineCode(bytes);
    bodyOf(code)(nullptr);
    _exit(4);
  }

  std::string style_;
  std::string savedOptions_;
  bool hadOptions_ = false;
};

TEST_F(FaultGuardDeathTest, AnUnguardedFaultStillKillsTheProcess) {
  EXPECT_EXIT(faultAfterAGuard({READ_OF_ADDRESS_0}), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(faultAfterAGuard({0x0F, 0x0B}), ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EXIT(faultAfterAGuard({0x33, 0xC9, 0xF7, 0xF1}), ::testing::KilledBySignal(SIGFPE), "");
}

TEST_F(FaultGuardDeathTest, AnUnguardedFaultGoesToTheHandlerInstalledBefore) {
  auto run = [] {
    struct sigaction action{};
    action.sa_handler = [](int) { _exit(42); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    faultAfterAGuard({READ_OF_ADDRESS_0});
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(42), "");
}

TEST_F(FaultGuardDeathTest, ASignalSentByKillIsNoFaultOfTheCode) {
  auto run = [] {
    ExecutableMemory ud2 = machineCode({0x0F, 0x0B});
    FaultRecord fault;
    runGuarded(bodyOf(ud2), nullptr, fault);
    runGuarded([](void*) { kill(getpid(), SIGSEGV); }, nullptr, fault);
    _exit(4);
  };
  EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace zarno::platform
