#pragma once
// The lookup tables of the built-ins widened to 32-bit entries, which AVX2's gathers read (a
// gather loads four bytes per lane), and the values of `tan` as a table of its own: tan of v is a
// function of v & 255 alone. Built from language::lookupTables() at the first use, never moved.

#include <array>
#include <cstdint>

namespace zarno::codegen_x64 {

struct GatherTables {
  std::array<int32_t, 256> sine;
  std::array<int32_t, 256> cosine;
  std::array<int32_t, 256> asin;
  std::array<int32_t, 256> acos;
  std::array<int32_t, 256> atan;
  std::array<int32_t, 256> dsin;
  std::array<int32_t, 256> decay;
  std::array<int32_t, 256> decay2;
  std::array<int32_t, 256> decay3;
  std::array<int32_t, 256> tan;  // (256 · sin[i] + i) / (cos[i] + 1)
};

const GatherTables& gatherTables();

}  // namespace zarno::codegen_x64
