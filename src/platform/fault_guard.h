#pragma once
// Runs code that may fault (generated machine code and whatever it calls) so that a hardware
// fault ends that code instead of the process, and reports what happened where.

#include <cstdint>

namespace zarno::platform {

// Exception codes a guarded fault reports; 0 means no fault.
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kPrivilegedInstruction = 0xC0000096;

// The general registers at the faulting instruction, as this target has them.
#if defined(__x86_64__)
struct FaultRegisters {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip;
};
#else
struct FaultRegisters {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip;
};
#endif

struct FaultRecord {
  uint32_t code = 0;
  FaultRegisters registers{};
};

// Runs body(context) on the calling thread. True when the body returned; false when a fault
// (SIGSEGV, SIGBUS, SIGILL or SIGFPE raised by an instruction of this thread) ended it, with
// the fault in `fault`.
//
// The body is left by a long jump from the signal handler, so nothing it runs may own an object
// with a destructor or hold a lock across an instruction that can fault. A guard inside the
// body catches the faults of its own body; the outer guard catches the rest.
// A fault on a thread outside a guard goes to the handler that was installed before the guard's,
// or crashes the process as it would have without the guard.
bool runGuarded(void (*body)(void* context), void* context, FaultRecord& fault);

}  // namespace zarno::platform
