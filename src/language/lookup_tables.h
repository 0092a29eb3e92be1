#pragma once
// The run-time lookup tables behind the built-ins. All are built once per process and never
// change; generated code embeds their addresses, so they never move.

#include <array>
#include <cstdint>

namespace zarno::language {

struct LookupTables {
  std::array<uint8_t, 256> sine;
  std::array<uint8_t, 256> cosine;
  std::array<uint8_t, 256> asin;
  std::array<uint8_t, 256> acos;
  std::array<uint8_t, 256> atan;
  std::array<uint8_t, 256> dsin;
  std::array<uint8_t, 256> decay;
  std::array<uint8_t, 256> decay2;
  std::array<uint8_t, 256> decay3;
  std::array<int32_t, 256> exp;
  std::array<uint16_t, 65536> squareRoot;  // floor(sqrt(i * 65536))
  std::array<uint8_t, 256 * 256> thetaGrid;  // [row * 256 + column], centre (128, 128)
  std::array<uint8_t, 256 * 256> radGrid;
};

// The process-wide tables, built on first use (thread-safe) and kept until the process ends.
const LookupTables& lookupTables();

// `sqrt` of v by the shift rule over a square-root table: exact below 2^16, from below above it.
// Takes the table so that the grids can be built before lookupTables() first returns.
int32_t shiftedSquareRoot(const std::array<uint16_t, 65536>& squareRoot, uint32_t v);

}  // namespace zarno::language
