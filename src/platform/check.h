#pragma once
// ZARNO_CHECK: an internal check that stays on in every build. The build types compile assert
// out (NDEBUG), so a condition that memory safety depends on (a span as long as the loop
// that fills it, a table that was really allocated) is checked with this instead: when it
// fails, the program names the check and stops before it reads or writes out of bounds.

#include <cstdio>
#include <cstdlib>

namespace zarno::platform {

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "zarno: internal check failed at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zarno::platform

#define ZARNO_CHECK(condition)                                                           \
  do {                                                                                   \
    if (!(condition)) [[unlikely]]                                                       \
      ::zarno::platform::checkFailed(#condition, __FILE__, __LINE__);                    \
  } while (false)
