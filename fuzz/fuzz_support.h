#pragma once
// What every fuzz target shares: a verdict that stops the run where a property breaks, and a
// private directory for the files a target writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarno::fuzz {

// Prints what broke and stops the process, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// A directory of this process alone (under $TMPDIR, else /tmp), made on first use, removed at
// exit, and made the data directory (ZARNO_HOME), so that nothing the core writes lands
// anywhere else.
const std::string& privateDirectory();

// Writes `bytes` to the file `name` in the private directory and returns its path.
std::string writePrivateFile(std::string_view name, const uint8_t* bytes, std::size_t size);

// The input as a printable C string literal body, for failure reports.
std::string quoted(std::string_view bytes);

}  // namespace zarno::fuzz

// Evaluates `detail` (a std::string) only when `condition` fails.
#define ZARNO_FUZZ_EXPECT(condition, detail)                                    \
  do {                                                                          \
    if (!(condition)) ::zarno::fuzz::fail("expected: " #condition, (detail));   \
  } while (false)
