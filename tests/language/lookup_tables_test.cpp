/*
 * Checks the precomputed tables that lookupTables() returns, each by the means that suits it. Some
 * are compared entry by entry with run-length lists, others at sample points, by mirror and order
 * relations, or by an exact integer test of the square roots. The two 256 by 256 grids are
 * compared with the builtin functions they stand in for, so a change to theta or rad must be
 * matched in the grids.
 */
#include "language/lookup_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "language/builtin_functions.h"

namespace zarno::language {
namespace {

// A value list as it is written down: "v" or "vxn" (n entries of v), separated by commas.
std::vector<int> expandList(const std::string& text) {
  // For "5x20, 18" this appends twenty 5s and then one 18. The text has to be well formed, because
  // p advances only past what strtol and the separator loop accept.
  std::vector<int> values;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    // Base 10 matters: "0x70" means seventy zeros, and with base 0 or 16 strtol would read it as
    // one hexadecimal number.
    const long value = std::strtol(p, &end, 10);
    long count = 1;
    // The second strtol also moves end past the count, so p resumes at the separator.
    if (*end == 'x') count = std::strtol(end + 1, &end, 10);
    values.insert(values.end(), count, static_cast<int>(value));
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return values;
}

template <typename T, std::size_t N>
std::vector<int> asVector(const std::array<T, N>& table) {
  // Widening to int lets tables of different element types compare with an expanded list; the
  // vector comparison covers the length too.
  return std::vector<int>(table.begin(), table.end());
}

TEST(LookupTables, ValueListsHoldTheListedEntries) {
  const LookupTables& t = lookupTables();
  EXPECT_EQ(asVector(t.atan),
            expandList("5x20, 6x15, 7x12, 8x9, 9x7, 10x6, 11x5, 12x4, 13x4, 14x3, 15x3, 16x2, 17x3, 18, 19x2, "
                       "20x2, 21, 22x2, 23, 24, 25, 26, 27, 28, 30, 31, 33, 34, 36, 38, 40, 43, 46, 49, 52, 56, "
                       "61, 66, 72, 78, 86, 94, 103, 112, 122, 133, 143, 152, 161, 169, 177, 183, 189, 194, 199, "
                       "203, 206, 209, 212, 215, 217, 219, 221, 222, 224, 225, 227, 228, 229, 230, 231, 232, "
                       "233x2, 234, 235x2, 236x2, 237, 238x3, 239x2, 240x3, 241x3, 242x4, 243x4, 244x5, 245x6, "
                       "246x7, 247x9, 248x12, 249x15, 250x20"));
  EXPECT_EQ(asVector(t.decay2),
            expandList("255, 239, 224, 210, 197, 185, 176, 165, 157, 147, 140, 132, 125, 119, 112, 106, 101, 96, "
                       "92, 87, 83, 79, 75, 73, 69, 66, 62, 60, 57, 55, 53, 51, 48, 47, 44, 43, 41, 40, 38, 36, "
                       "35, 34, 33, 31, 30, 29, 28, 27, 26, 25, 24, 23x2, 22, 21, 20x2, 19x2, 18, 17x2, 16x2, "
                       "15x2, 14x3, 13x2, 12x3, 11x3, 10x4, 9x4, 8x4, 7x5, 6x7, 5x8, 4x10, 3x12, 2x21, 1x34, "
                       "0x70"));
  EXPECT_EQ(asVector(t.decay3),
            expandList("255, 197, 155, 124, 100, 82, 71, 59, 52, 43, 38, 33, 29, 26, 23, 21, 19, 17, 16, 14, 13, "
                       "12, 11x2, 10, 9, 8x2, 7x3, 6x3, 5x4, 4x5, 3x8, 2x18, 1x62, 0x125"));
}

enum class Table { Sine, Cosine, Asin, Acos, Dsin, Decay, Exp };

// Returns int because the tables differ in range: exp reaches 26903 while the others sampled here
// stay within 0 to 255. The -1 after the switch matches no expected value, so an unhandled table
// would fail its case.
int entry(Table table, int i) {
  const LookupTables& t = lookupTables();
  switch (table) {
    case Table::Sine: return t.sine[i];
    case Table::Cosine: return t.cosine[i];
    case Table::Asin: return t.asin[i];
    case Table::Acos: return t.acos[i];
    case Table::Dsin: return t.dsin[i];
    case Table::Decay: return t.decay[i];
    case Table::Exp: return t.exp[i];
  }
  return -1;
}

// Samples worked out with 50-digit arithmetic, then the entries where the formula lands exactly
// on a rounding boundary and the table takes a fixed value instead.
TEST(LookupTables, FormulaTablesAtSampleAndExceptionalEntries) {
  struct Case {
    Table table;
    int index;
    int expected;
  };
  // The second group holds the fixed values. Sine runs from 0 to 255, so its zero crossings fall
  // at 127.5: the table holds 128 at entry 0 and 127 at entry 128.
  const Case cases[] = {
      {Table::Sine, 1, 131},     {Table::Sine, 17, 179},     {Table::Sine, 77, 249},
      {Table::Sine, 160, 37},    {Table::Sine, 201, 3},      {Table::Sine, 254, 121},
      {Table::Cosine, 1, 255},   {Table::Cosine, 77, 87},    {Table::Cosine, 127, 0},
      {Table::Cosine, 201, 156}, {Table::Asin, 1, 10},       {Table::Asin, 77, 94},
      {Table::Asin, 127, 127},   {Table::Asin, 254, 245},    {Table::Acos, 1, 245},
      {Table::Acos, 77, 161},    {Table::Acos, 127, 128},    {Table::Acos, 254, 10},
      {Table::Dsin, 1, 140},     {Table::Dsin, 15, 241},     {Table::Dsin, 47, 39},
      {Table::Dsin, 77, 195},    {Table::Dsin, 230, 116},    {Table::Decay, 1, 251},
      {Table::Decay, 64, 93},    {Table::Decay, 127, 35},    {Table::Decay, 255, 4},
      {Table::Exp, 1, 1},        {Table::Exp, 25, 2},        {Table::Exp, 50, 7},
      {Table::Exp, 127, 160},    {Table::Exp, 230, 9897},    {Table::Exp, 255, 26903},

      {Table::Sine, 0, 128},     {Table::Sine, 64, 255},     {Table::Sine, 128, 127},
      {Table::Sine, 192, 0},     {Table::Cosine, 0, 255},    {Table::Cosine, 64, 127},
      {Table::Cosine, 128, 0},   {Table::Cosine, 192, 128},  {Table::Asin, 0, 0},
      {Table::Asin, 255, 255},   {Table::Acos, 0, 255},      {Table::Acos, 255, 0},
      {Table::Dsin, 0, 128},     {Table::Dsin, 32, 127},     {Table::Dsin, 64, 128},
      {Table::Dsin, 96, 127},    {Table::Dsin, 128, 128},    {Table::Dsin, 160, 127},
      {Table::Dsin, 192, 128},   {Table::Dsin, 224, 127},    {Table::Decay, 0, 255},
      {Table::Exp, 0, 0},
  };
  for (const Case& c : cases) {
    // An enum class has no stream output of its own, hence the cast for the failure text.
    EXPECT_EQ(entry(c.table, c.index), c.expected) << "table " << static_cast<int>(c.table) << " entry " << c.index;
  }
}

// Off-by-one rounding (round for floor, a wrong scale) breaks these relations at many entries.
TEST(LookupTables, WaveTablesAreShiftedAndMirrored) {
  const LookupTables& t = lookupTables();
  for (int i = 0; i < 256; ++i) {
    // The mask wraps the quarter-turn shift: cosine entry 200 is sine entry 264 & 255 = 8.
    EXPECT_EQ(t.cosine[i], t.sine[(i + 64) & 255]) << i;
    // Entry 0 would pair with index 256, past the end, and entry 128 pairs with itself, where 127
    // + 127 is 254. The other pairs sum to 255, such as entries 64 and 192 with 255 + 0.
    if (i % 128 != 0) {
      EXPECT_EQ(t.sine[i] + t.sine[256 - i], 255) << i;
    }
    // These tables mirror about the middle without exceptions: asin holds 10 at entry 1 and 245 at
    // entry 254.
    EXPECT_EQ(t.asin[i] + t.asin[255 - i], 255) << i;
    EXPECT_EQ(t.acos[i] + t.acos[255 - i], 255) << i;
    EXPECT_EQ(t.atan[i] + t.atan[255 - i], 255) << i;
  }
}

TEST(LookupTables, RangesAndMonotonicity) {
  const LookupTables& t = lookupTables();
  // The extremes start at the opposite ends of the range so that the first entries replace them.
  int dsinMin = 255;
  int dsinMax = 0;
  for (int i = 0; i < 256; ++i) {
    dsinMin = std::min<int>(dsinMin, t.dsin[i]);
    dsinMax = std::max<int>(dsinMax, t.dsin[i]);
    // Entry 0 counts towards the extremes but has no predecessor to compare with.
    if (i == 0) continue;
    EXPECT_GE(t.asin[i], t.asin[i - 1]) << i;
    EXPECT_LE(t.acos[i], t.acos[i - 1]) << i;
    EXPECT_GE(t.atan[i], t.atan[i - 1]) << i;
    EXPECT_LE(t.decay[i], t.decay[i - 1]) << i;
    EXPECT_LE(t.decay2[i], t.decay2[i - 1]) << i;
    EXPECT_LE(t.decay3[i], t.decay3[i - 1]) << i;
    if (i > 1) {
      EXPECT_GE(t.exp[i], t.exp[i - 1]) << i;
    }
  }
  // Both extremes also appear among the samples above: 39 at entry 47 and 241 at entry 15.
  EXPECT_EQ(dsinMin, 39);
  EXPECT_EQ(dsinMax, 241);
}

TEST(LookupTables, SquareRootTableIsTheExactRootOfTheShiftedIndex) {
  const auto& q = lookupTables().squareRoot;
  // The index is 64 bits wide for the squares below: the last entry is 65535, and (65535 + 1)
  // squared is 2^32, which would wrap to 0 in 32 bits.
  for (uint64_t i = 0; i < 65536; ++i) {
    const uint64_t square = i << 16;
    const uint64_t root = q[i];
    // Together the two bounds allow just one value, the root rounded down. For i = 2 the square is
    // 131072, and 362 fits because 362 * 362 = 131044 and 363 * 363 = 131769.
    ASSERT_LE(root * root, square) << i;
    ASSERT_GT((root + 1) * (root + 1), square) << i;
  }
}

TEST(LookupTables, GridsHoldThetaAndRadOfEveryPointAroundTheCentre) {
  const LookupTables& t = lookupTables();
  for (int row = 0; row < 256; ++row) {
    for (int column = 0; column < 256; ++column) {
      // The builtins take the column as x and the row as y, while the grid index puts the row
      // first.
      ASSERT_EQ(t.thetaGrid[row * 256 + column], builtins::theta(column, row, 128, 128)) << column << "," << row;
      ASSERT_EQ(t.radGrid[row * 256 + column], builtins::rad(column, row, 128, 128)) << column << "," << row;
    }
  }
  // The index is row first: below the centre (dy > 0) is a quarter turn, right of it is 0.
  EXPECT_EQ(t.thetaGrid[200 * 256 + 128], 64);
  EXPECT_EQ(t.thetaGrid[128 * 256 + 200], 0);
  EXPECT_EQ(t.thetaGrid[128 * 256 + 128], 0);
  // The corner lies 128 away on both axes, and 128 times the square root of 2 is about 181.02.
  EXPECT_EQ(t.radGrid[0], 181);
  EXPECT_EQ(t.radGrid[128 * 256 + 128], 0);
  // Three rows below and four columns right of the centre form a 3-4-5 triangle.
  EXPECT_EQ(t.radGrid[131 * 256 + 132], 5);
}

}  // namespace
}  // namespace zarno::language
