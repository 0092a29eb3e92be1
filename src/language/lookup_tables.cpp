#include "language/lookup_tables.h"

#include <cmath>
#include <cstddef>

#include "language/builtin_functions.h"

namespace zarno::language {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A table that is not a formula, as runs of equal entries in index order.
struct Run {
  uint8_t value;
  uint16_t count;
};

template <std::size_t N>
constexpr int runTotal(const Run (&runs)[N]) {
  int total = 0;
  for (const Run& run : runs) total += run.count;
  return total;
}

template <std::size_t N>
constexpr std::array<uint8_t, 256> expandRuns(const Run (&runs)[N]) {
  std::array<uint8_t, 256> table{};
  std::size_t i = 0;
  for (const Run& run : runs) {
    for (int n = 0; n < run.count; ++n) table[i++] = run.value;
  }
  return table;
}

constexpr Run kAtanRuns[] = {
    {5, 20},   {6, 15},   {7, 12},   {8, 9},    {9, 7},    {10, 6},   {11, 5},   {12, 4},
    {13, 4},   {14, 3},   {15, 3},   {16, 2},   {17, 3},   {18, 1},   {19, 2},   {20, 2},
    {21, 1},   {22, 2},   {23, 1},   {24, 1},   {25, 1},   {26, 1},   {27, 1},   {28, 1},
    {30, 1},   {31, 1},   {33, 1},   {34, 1},   {36, 1},   {38, 1},   {40, 1},   {43, 1},
    {46, 1},   {49, 1},   {52, 1},   {56, 1},   {61, 1},   {66, 1},   {72, 1},   {78, 1},
    {86, 1},   {94, 1},   {103, 1},  {112, 1},  {122, 1},  {133, 1},  {143, 1},  {152, 1},
    {161, 1},  {169, 1},  {177, 1},  {183, 1},  {189, 1},  {194, 1},  {199, 1},  {203, 1},
    {206, 1},  {209, 1},  {212, 1},  {215, 1},  {217, 1},  {219, 1},  {221, 1},  {222, 1},
    {224, 1},  {225, 1},  {227, 1},  {228, 1},  {229, 1},  {230, 1},  {231, 1},  {232, 1},
    {233, 2},  {234, 1},  {235, 2},  {236, 2},  {237, 1},  {238, 3},  {239, 2},  {240, 3},
    {241, 3},  {242, 4},  {243, 4},  {244, 5},  {245, 6},  {246, 7},  {247, 9},  {248, 12},
    {249, 15}, {250, 20},
};

constexpr Run kDecay2Runs[] = {
    {255, 1}, {239, 1}, {224, 1}, {210, 1}, {197, 1}, {185, 1}, {176, 1}, {165, 1}, {157, 1},
    {147, 1}, {140, 1}, {132, 1}, {125, 1}, {119, 1}, {112, 1}, {106, 1}, {101, 1}, {96, 1},
    {92, 1},  {87, 1},  {83, 1},  {79, 1},  {75, 1},  {73, 1},  {69, 1},  {66, 1},  {62, 1},
    {60, 1},  {57, 1},  {55, 1},  {53, 1},  {51, 1},  {48, 1},  {47, 1},  {44, 1},  {43, 1},
    {41, 1},  {40, 1},  {38, 1},  {36, 1},  {35, 1},  {34, 1},  {33, 1},  {31, 1},  {30, 1},
    {29, 1},  {28, 1},  {27, 1},  {26, 1},  {25, 1},  {24, 1},  {23, 2},  {22, 1},  {21, 1},
    {20, 2},  {19, 2},  {18, 1},  {17, 2},  {16, 2},  {15, 2},  {14, 3},  {13, 2},  {12, 3},
    {11, 3},  {10, 4},  {9, 4},   {8, 4},   {7, 5},   {6, 7},   {5, 8},   {4, 10},  {3, 12},
    {2, 21},  {1, 34},  {0, 70},
};

constexpr Run kDecay3Runs[] = {
    {255, 1}, {197, 1}, {155, 1}, {124, 1}, {100, 1}, {82, 1}, {71, 1}, {59, 1}, {52, 1},
    {43, 1},  {38, 1},  {33, 1},  {29, 1},  {26, 1},  {23, 1}, {21, 1}, {19, 1}, {17, 1},
    {16, 1},  {14, 1},  {13, 1},  {12, 1},  {11, 2},  {10, 1}, {9, 1},  {8, 2},  {7, 3},
    {6, 3},   {5, 4},   {4, 5},   {3, 8},   {2, 18},  {1, 62}, {0, 125},
};

static_assert(runTotal(kAtanRuns) == 256);
static_assert(runTotal(kDecay2Runs) == 256);
static_assert(runTotal(kDecay3Runs) == 256);

constexpr std::array<uint8_t, 256> kAtan = expandRuns(kAtanRuns);
constexpr std::array<uint8_t, 256> kDecay2 = expandRuns(kDecay2Runs);
constexpr std::array<uint8_t, 256> kDecay3 = expandRuns(kDecay3Runs);

constexpr bool isAntisymmetric(const std::array<uint8_t, 256>& table) {
  for (int i = 0; i < 256; ++i) {
    if (table[i] + table[255 - i] != 255) return false;
  }
  return true;
}
static_assert(isAntisymmetric(kAtan));

// The lower limit only matters at the end points that are set explicitly afterwards (asin at -1
// lands on -0.5 + 0.5 and may come out a hair below 0).
uint8_t byteOf(double value) { return static_cast<uint8_t>(std::fmax(0.0, std::fmin(255.0, std::floor(value)))); }

// The formula tables. No entry outside the listed exceptions lies within 1e-3 of a rounding
// boundary, so double precision yields the exact values; the entries where the formula lands on
// an integer (sin or cos of a multiple of pi/2) are set explicitly.
void fillFormulaTables(LookupTables& t) {
  for (int i = 0; i < 256; ++i) {
    const double angle = 2.0 * kPi * i / 256.0;
    t.sine[i] = byteOf(128.0 + 128.0 * std::sin(angle));
    t.cosine[i] = byteOf(128.0 + 128.0 * std::cos(angle));

    const double unit = (i - 127.5) / 127.5;
    t.asin[i] = byteOf(127.5 + std::asin(unit) * 256.0 / kPi + 0.5);  // halves rounded up
    t.acos[i] = byteOf(std::acos(unit) * 256.0 / kPi);

    t.dsin[i] = byteOf(128.0 + 128.0 * std::sin(2.0 * kPi * i / 64.0) * std::exp(-i / 128.0));
    t.decay[i] = byteOf(255.0 * std::exp(-i / 64.0));
    t.exp[i] = static_cast<int32_t>(std::floor(std::exp(i / 25.0)));
  }
  t.sine[0] = 128;
  t.sine[64] = 255;
  t.sine[128] = 127;
  t.sine[192] = 0;
  t.cosine[0] = 255;
  t.cosine[64] = 127;
  t.cosine[128] = 0;
  t.cosine[192] = 128;
  t.asin[0] = 0;
  t.asin[255] = 255;
  t.acos[0] = 255;
  t.acos[255] = 0;
  for (int i = 0; i < 256; i += 64) {
    t.dsin[i] = 128;
    t.dsin[i + 32] = 127;
  }
  t.exp[0] = 0;
}

void fillSquareRoot(LookupTables& t) {
  uint32_t root = 0;
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint64_t square = static_cast<uint64_t>(i) << 16;
    while (static_cast<uint64_t>(root + 1) * (root + 1) <= square) ++root;
    t.squareRoot[i] = static_cast<uint16_t>(root);
  }
}

// Runs inside the first lookupTables() call: it takes the square-root table being built, and
// `theta` reads no table.
void fillGrids(LookupTables& t) {
  for (int32_t row = 0; row < 256; ++row) {
    for (int32_t column = 0; column < 256; ++column) {
      const int32_t dx = column - 128;
      const int32_t dy = row - 128;
      t.thetaGrid[row * 256 + column] = static_cast<uint8_t>(builtins::theta(column, row, 128, 128));
      t.radGrid[row * 256 + column] =
          static_cast<uint8_t>(shiftedSquareRoot(t.squareRoot, static_cast<uint32_t>(dx * dx + dy * dy)));
    }
  }
}

void fillTables(LookupTables& t) {
  fillFormulaTables(t);
  t.atan = kAtan;
  t.decay2 = kDecay2;
  t.decay3 = kDecay3;
  fillSquareRoot(t);
  fillGrids(t);
}

}  // namespace

int32_t shiftedSquareRoot(const std::array<uint16_t, 65536>& squareRoot, uint32_t v) {
  if (v < (1u << 16)) return squareRoot[v] >> 8;
  if (v < (1u << 24)) return squareRoot[v >> 8] >> 4;
  if (v < (1u << 28)) return squareRoot[v >> 12] >> 2;
  if (v < (1u << 30)) return squareRoot[v >> 14] >> 1;
  return squareRoot[v >> 16];
}

const LookupTables& lookupTables() {
  // Static storage rather than the stack: the tables are about 260 KB and the first caller may
  // be a worker thread. The guard of `built` makes concurrent first calls wait for one fill.
  static LookupTables tables;
  static const bool built = (fillTables(tables), true);
  (void)built;
  return tables;
}

}  // namespace zarno::language
