#include "platform/fault_guard.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define VALGRIND_STACK_REGISTER(start, end) 0u
#define VALGRIND_STACK_DEREGISTER(id) static_cast<void>(id)
#endif

namespace zarno::platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Room for the handler's frame even with a large extended-register save area.
constexpr size_t kAlternateStackBytes = 64 * 1024;

// Trap numbers of the x86 exceptions that Linux reports as SIGSEGV without a faulting address.
constexpr int kTrapOverflow = 4;             // INTO (i386 only: 64-bit code has no INTO)
constexpr int kTrapGeneralProtection = 13;   // a privileged instruction in user mode

// Status codes of floating-point exceptions, for x87 code that unmasks them.
constexpr uint32_t kFloatDivideByZero = 0xC000008E;
constexpr uint32_t kFloatInexactResult = 0xC000008F;
constexpr uint32_t kFloatInvalidOperation = 0xC0000090;
constexpr uint32_t kFloatOverflow = 0xC0000091;
constexpr uint32_t kFloatUnderflow = 0xC0000093;

// One guarded region, on the stack of its runGuarded call.
struct GuardState {
  sigjmp_buf jump;
  FaultRecord* fault;
  GuardState* outer;  // the region this one runs inside, or null
};

// The innermost guarded region of the thread, read by the handler. Static TLS, so reading it
// inside the handler never allocates, even in a shared library and on a thread that has never
// entered a guard.
thread_local GuardState* currentGuard __attribute__((tls_model("initial-exec"))) = nullptr;

// The handlers that were installed before ours; faults outside a guard go there.
struct sigaction previousActions[kFaultSignalCount];
std::once_flag handlersInstalled;

// The calling thread's alternate signal stack, made when the thread first enters a guard and
// released when the thread ends. It lets the handler run even when the fault is a stack
// overflow. A thread that already has an alternate stack keeps its own.
class AlternateStack {
 public:
  AlternateStack() {
    stack_t existing{};
    if (sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0) return;
    void* block = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = block;
    stack.ss_size = kAlternateStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(block, kAlternateStackBytes);
      return;
    }
    block_ = block;
    // Under valgrind: the long jump out of the handler is a switch of stacks, not a frame of
    // however many kilobytes lie between this block and the thread's stack. Natively a no-op.
    valgrindStack_ = VALGRIND_STACK_REGISTER(block, static_cast<char*>(block) + kAlternateStackBytes);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;
  ~AlternateStack() {
    if (block_ == nullptr) return;
    VALGRIND_STACK_DEREGISTER(valgrindStack_);
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == block_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(block_, kAlternateStackBytes);
  }

 private:
  void* block_ = nullptr;
  unsigned valgrindStack_ = 0;
};

uint32_t exceptionCode(int signal, int code, int trap) {
  switch (signal) {
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return kIntegerDivideByZero;  // also the most negative value / -1
        case FPE_INTOVF: return kIntegerOverflow;
        case FPE_FLTDIV: return kFloatDivideByZero;
        case FPE_FLTOVF: return kFloatOverflow;
        case FPE_FLTUND: return kFloatUnderflow;
        case FPE_FLTRES: return kFloatInexactResult;
        default: return kFloatInvalidOperation;
      }
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? kPrivilegedInstruction : kIllegalInstruction;
    case SIGSEGV:
      if (code == SI_KERNEL && trap == kTrapGeneralProtection) return kPrivilegedInstruction;
      if (code == SI_KERNEL && trap == kTrapOverflow) return kIntegerOverflow;
      return kAccessViolation;
    default:
      return kAccessViolation;  // SIGBUS: a page that cannot be read
  }
}

int signalIndex(int signal) {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

void restoreDefault(int signal) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A fault that no guard expects: behave as if our handler were not there.
void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousActions[signalIndex(signal)];
  const bool sent = info->si_code <= 0;  // by kill, raise or sigqueue, not by an instruction
  if (previous.sa_handler == SIG_IGN) {
    if (sent) return;
    // An instruction fault cannot be ignored: the kernel would kill the process anyway.
  } else if (previous.sa_handler != SIG_DFL) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, info, context);
    } else {
      previous.sa_handler(signal);
    }
    return;
  }
  // The faulting instruction runs again on return and now meets the default action; a sent
  // signal is raised again and delivered as soon as the handler returns.
  restoreDefault(signal);
  if (sent) raise(signal);
}

FaultRegisters registersOf(const greg_t* r) {
#if defined(__x86_64__)
  const auto g = [r](int index) { return static_cast<uint64_t>(r[index]); };
  return {g(REG_RAX), g(REG_RBX), g(REG_RCX), g(REG_RDX), g(REG_RSI), g(REG_RDI), g(REG_RBP), g(REG_RSP), g(REG_R8),
          g(REG_R9),  g(REG_R10), g(REG_R11), g(REG_R12), g(REG_R13), g(REG_R14), g(REG_R15), g(REG_RIP)};
#else
  const auto g = [r](int index) { return static_cast<uint32_t>(r[index]); };
  return {g(REG_EAX), g(REG_EBX), g(REG_ECX), g(REG_EDX), g(REG_ESI), g(REG_EDI), g(REG_EBP), g(REG_ESP), g(REG_EIP)};
#endif
}

void onFault(int signal, siginfo_t* info, void* context) {
  GuardState* guard = currentGuard;
  if (guard == nullptr || info->si_code <= 0) {
    passOn(signal, info, context);
    return;
  }
  currentGuard = guard->outer;
  const greg_t* r = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
  FaultRecord& fault = *guard->fault;
  fault.code = exceptionCode(signal, info->si_code, static_cast<int>(r[REG_TRAPNO]));
  fault.registers = registersOf(r);
  // Restores the signal mask saved by sigsetjmp, which unblocks this signal again.
  siglongjmp(guard->jump, 1);
}

void installHandlers() {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    // Read the old disposition before ours is in place, so a fault in between still finds it.
    sigaction(kFaultSignals[i], nullptr, &previousActions[i]);
    struct sigaction action{};
    action.sa_sigaction = onFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(kFaultSignals[i], &action, nullptr);
  }
}

}  // namespace

bool runGuarded(void (*body)(void* context), void* context, FaultRecord& fault) {
  std::call_once(handlersInstalled, installHandlers);
  static thread_local AlternateStack alternateStack;
  fault = FaultRecord{};
  GuardState guard;
  guard.fault = &fault;
  guard.outer = currentGuard;
  if (sigsetjmp(guard.jump, 1) != 0) return false;  // the handler has made the outer region current
  std::atomic_signal_fence(std::memory_order_seq_cst);
  currentGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  currentGuard = guard.outer;
  return true;
}

}  // namespace zarno::platform
