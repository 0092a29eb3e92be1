/*
 * Pins the table of built-in functions row by row, then checks the functions themselves against
 * literal integers, including negative, huge and wrapping arguments. Groups of cases sit in local
 * tables, and a failing case prints its arguments. Sound arrays, palettes and the random generator
 * are passed into the functions, so the tests fill them with values that reveal which entry was
 * read. The last tests cover the generator itself: its range, its seeding and its separation
 * between threads.
 */
#include "language/builtin_functions.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "language/random_generator.h"
#include "signals/palette_source.h"
#include "signals/sound_arrays.h"

namespace zarno::language {
namespace {

// The rows as the parser, the code generator and mutation rely on them, with the node kinds as
// numbers so that a swapped enumerator shows.
TEST(BuiltinTable, RowsInOrder) {
  struct Row {
    const char* name;
    const char* signature;
    int maxArgs, minArgs, registerArgs, kindAtMax, kindAtMin, flags;
  };
  // Position matters, since findBuiltin returns the index and several rows share a kind: rand,
  // sqrt, vol, bass and lopass all have 85. pal is the one row with an optional argument, hence
  // kind 67 with two arguments and 68 with one. A row too many doesn't compile; one too few leaves
  // a zero-filled row that fails the comparison.
  const Row rows[kBuiltinCount] = {
      {"sin", "(angle)", 1, 1, 0, 60, 60, 1},        {"cos", "(angle)", 1, 1, 0, 59, 59, 1},
      {"tan", "(angle)", 1, 1, 0, 81, 81, 0},        {"asin", "(value)", 1, 1, 0, 70, 70, 0},
      {"acos", "(value)", 1, 1, 0, 71, 71, 0},       {"atan", "(value)", 1, 1, 0, 79, 79, 0},
      {"dsin", "(value)", 1, 1, 0, 72, 72, 0},       {"decay", "(value)", 1, 1, 0, 73, 73, 0},
      {"decay2", "(value)", 1, 1, 0, 74, 74, 0},     {"decay3", "(value)", 1, 1, 0, 75, 75, 0},
      {"abs", "(value)", 1, 1, 0, 58, 58, 0},        {"exp", "(value)", 1, 1, 0, 80, 80, 0},
      {"rand", "(value)", 1, 1, 1, 85, 85, 0},       {"peg", "(value)", 1, 1, 0, 61, 61, 0},
      {"theta", "(x,y)", 2, 2, 1, 77, 77, 0},        {"rad", "(x,y)", 2, 2, 1, 78, 78, 0},
      {"sqrt", "(value)", 1, 1, 1, 85, 85, 0},       {"snd", "(value)", 1, 1, 0, 64, 64, 2},
      {"sndl", "(value)", 1, 1, 0, 65, 65, 2},       {"sndr", "(value)", 1, 1, 0, 66, 66, 2},
      {"fft", "(value)", 1, 1, 0, 69, 69, 6},        {"vol", "(value)", 1, 1, 1, 85, 85, 34},
      {"saw", "(value)", 1, 1, 0, 62, 62, 0},        {"tri", "(value)", 1, 1, 0, 63, 63, 0},
      {"pal", "(palnumber,offset)", 2, 1, 1, 67, 68, 16},
      {"bass", "(value)", 1, 1, 1, 85, 85, 6},       {"lopass", "(value,order)", 2, 2, 1, 85, 85, 6},
      {"xrot", "(x,y,angle)", 3, 3, 1, 76, 76, 16},  {"yrot", "(x,y,angle)", 3, 3, 1, 76, 76, 16},
  };
  for (int i = 0; i < kBuiltinCount; ++i) {
    const BuiltinFunction& f = kBuiltinFunctions[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(f.name, r.name);
    EXPECT_STREQ(f.signature, r.signature);
    EXPECT_EQ(f.maxArgs, r.maxArgs);
    EXPECT_EQ(f.minArgs, r.minArgs);
    EXPECT_EQ(f.registerArgs, r.registerArgs);
    EXPECT_EQ(toInt(f.kindAtMax), r.kindAtMax);
    EXPECT_EQ(toInt(f.kindAtMin), r.kindAtMin);
    EXPECT_EQ(f.flags, r.flags);
  }
}

TEST(BuiltinTable, FindBuiltinMatchesWholeNamesOnly) {
  for (int i = 0; i < kBuiltinCount; ++i) EXPECT_EQ(findBuiltin(kBuiltinFunctions[i].name), i);
  // Ties the enumerator to the table position, which the loop above can't show.
  EXPECT_EQ(findBuiltin("pal"), static_cast<int>(Builtin::Pal));
  // A prefix, a longer name, another case and a trailing space must each miss, not find sin.
  for (const char* name : {"", "si", "sinx", "Sin", "decay4", "x", "sin "}) EXPECT_EQ(findBuiltin(name), -1) << name;
}

using OneArgument = int32_t (*)(int32_t);

TEST(Builtins, OneArgumentFunctions) {
  struct Case {
    const char* name;
    OneArgument function;
    int32_t argument;
    int32_t expected;
  };
  // Most table lookups use the low byte of the argument: 256 + 64 reads entry 64, and -192 reads
  // entry 64 too. exp and atan clamp instead, so exp(-5) equals exp(0). abs(INT32_MIN) stays as it
  // is because its positive counterpart doesn't fit. sqrt takes its argument as unsigned: -1 is
  // 4294967295, whose root rounds down to 65535. saw matches the low byte of twice the argument,
  // 400 - 256 = 144 for 200.
  const Case cases[] = {
      {"sin", builtins::sin, 0, 128},
      {"sin", builtins::sin, 64, 255},
      {"sin", builtins::sin, 128, 127},
      {"sin", builtins::sin, -1, 124},  // entry 255
      {"sin", builtins::sin, 256 + 64, 255},
      {"cos", builtins::cos, 0, 255},
      {"cos", builtins::cos, 128, 0},
      {"cos", builtins::cos, -192, 127},
      {"tan", builtins::tan, 0, 128},
      {"tan", builtins::tan, 64, 510},
      {"tan", builtins::tan, 128, 32640},
      {"tan", builtins::tan, -64, 1},  // entry 192: 192 / 129
      {"asin", builtins::asin, -1, 255},
      {"acos", builtins::acos, 256, 255},
      {"atan", builtins::atan, -5, 5},
      {"atan", builtins::atan, 128, 133},
      {"atan", builtins::atan, 1000, 250},  // clamped, not masked
      {"dsin", builtins::dsin, 256 + 32, 127},
      {"decay", builtins::decay, 256, 255},
      {"decay2", builtins::decay2, 1, 239},
      {"decay3", builtins::decay3, -255, 197},
      {"abs", builtins::abs, -5, 5},
      {"abs", builtins::abs, 7, 7},
      {"abs", builtins::abs, INT32_MIN, INT32_MIN},
      {"exp", builtins::exp, 0, 0},
      {"exp", builtins::exp, -5, 0},
      {"exp", builtins::exp, 25, 2},
      {"exp", builtins::exp, 1000, 26903},
      {"peg", builtins::peg, -5, 0},
      {"peg", builtins::peg, 17, 17},
      {"peg", builtins::peg, 300, 255},
      {"sqrt", builtins::sqrt, 0, 0},
      {"sqrt", builtins::sqrt, 15, 3},
      {"sqrt", builtins::sqrt, 16, 4},
      {"sqrt", builtins::sqrt, 65535, 255},
      {"sqrt", builtins::sqrt, 65536, 256},
      {"sqrt", builtins::sqrt, 1000000, 999},  // from below above 2^16
      {"sqrt", builtins::sqrt, 1 << 24, 4096},
      {"sqrt", builtins::sqrt, INT32_MAX, 46340},
      {"sqrt", builtins::sqrt, -1, 65535},
      {"saw", builtins::saw, 128, 0},
      {"saw", builtins::saw, 200, 144},
      {"saw", builtins::saw, -1, 254},
      {"saw", builtins::saw, INT32_MIN + 1, 2},
      {"tri", builtins::tri, 0, 0},
      {"tri", builtins::tri, 127, 254},
      {"tri", builtins::tri, 128, 255},
      {"tri", builtins::tri, 129, 253},
      {"tri", builtins::tri, 255, 1},
      {"tri", builtins::tri, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.function(c.argument), c.expected) << c.name << "(" << c.argument << ")";
  }
}

// Angles run to 256 a turn: 0 along +x, 64 along +y, 128 along -x. Results are cut, not rounded,
// so straight along -y gives 191. At the centre itself both functions must give 0. rad inherits
// the low roots of sqrt: 1000 away reads 999.
TEST(Builtins, ThetaAndRadAroundTheCentre) {
  struct Case {
    int32_t dx, dy;
    int32_t theta, rad;
  };
  const Case cases[] = {
      {0, 0, 0, 0},       {100, 0, 0, 100},     {0, 50, 64, 50},       {0, -50, 191, 50},
      {-60, 0, 128, 60},  {10, 10, 32, 14},     {-10, 10, 96, 14},     {-10, -10, 160, 14},
      {10, -10, 223, 14}, {3, 4, 36, 5},        {1, -1000, 192, 999}, {1, -1, 223, 1},
      {1000, 0, 0, 999},  {65536, 0, 0, 0},  // the square wraps to 0
  };
  // Two different, non-zero centre values make a swapped or forgotten centre show.
  const int32_t cx = 160;
  const int32_t cy = 100;
  for (const Case& c : cases) {
    EXPECT_EQ(builtins::theta(cx + c.dx, cy + c.dy, cx, cy), c.theta) << c.dx << "," << c.dy;
    EXPECT_EQ(builtins::rad(cx + c.dx, cy + c.dy, cx, cy), c.rad) << c.dx << "," << c.dy;
  }
  // Both differences -2^31 make |dx| + |dy| wrap to 0: the division keeps the dividend.
  EXPECT_EQ(builtins::theta(INT32_MIN, INT32_MIN, 0, 0), 128);
}

TEST(Builtins, Rotations) {
  struct Case {
    bool xAxis;
    int32_t x, y, a, cx, cy;
    int32_t expected;
  };
  // Angle 0 is not the identity: x = 288, 128 right of the centre, lands at 33, 127 left of it.
  // The second case works out as 160 + (10 * 1 + 100 * 127) / 128 = 160 + 99 = 259. The division
  // truncates toward zero, so small negative sums vanish.
  const Case cases[] = {
      {true, 288, 200, 0, 160, 100, 33},
      {true, 170, 200, 64, 160, 100, 259},
      {true, 170, 100, 64, 160, 100, 160},  // y < 128 reads y - 1; -117/128 truncates to 0
      {true, 170, 200, -64, 160, 100, 61},  // a negative angle mirrors: not the entry at 192
      {true, 170, 127, -300, 160, 100, 133},
      {true, INT32_MAX, 200, 64, 0, 0, -16777017},  // products wrap
      {false, 170, 200, 0, 160, 100, 200},
      {false, 170, 200, -128, 160, 100, 1},
      {false, 170, 200, -200, 160, 100, 129},
      {false, 30, 40, 100, 160, 100, 63},
  };
  for (const Case& c : cases) {
    const int32_t value = c.xAxis ? builtins::xrot(c.x, c.y, c.a, c.cx, c.cy) : builtins::yrot(c.x, c.y, c.a, c.cx, c.cy);
    EXPECT_EQ(value, c.expected) << (c.xAxis ? "xrot(" : "yrot(") << c.x << "," << c.y << "," << c.a << ")";
  }
}

// Gives the arrays contents that tell which one was read and where: left holds i, right 255 - i,
// and volume a scrambled i. The even bands 0 to 14 hold 10 to 80.
class SoundBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 256; ++i) {
      sound.waveform[i][0] = static_cast<uint8_t>(i);
      sound.waveform[i][1] = static_cast<uint8_t>(255 - i);
      sound.volume[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    // Only the even bands are ever read; an odd one must not leak in.
    for (int k = 0; k < 8; ++k) sound.spectrum[2 * k] = static_cast<uint8_t>(10 * (k + 1));
    sound.spectrum[1] = 99;
    // For fft, which can read odd bands: fft(-1) must find this one.
    sound.spectrum[255] = 77;
  }
  signals::SoundArrays sound{};
};

TEST_F(SoundBuiltins, ArraysAreReadAtTheLowByte) {
  // 257 reads entry 1 of the left channel; the right one would give 254.
  EXPECT_EQ(builtins::snd(257, sound), 1);
  EXPECT_EQ(builtins::sndl(-2, sound), 254);
  EXPECT_EQ(builtins::sndr(-1, sound), 0);
  EXPECT_EQ(builtins::sndr(3, sound), 252);
  EXPECT_EQ(builtins::fft(-1, sound), 77);
  EXPECT_EQ(builtins::fft(2, sound), 20);
  EXPECT_EQ(builtins::vol(256 + 3, sound), 3 ^ 0x5A);
}

TEST_F(SoundBuiltins, LowPassSumsTheOctavesOfTheSine) {
  struct Case {
    int32_t v, order, expected;
  };
  // Each octave k adds spectrum[2k] times the sine of v * 2^k, taken around 128; the sum is
  // divided by 256 and added to 128. Orders past 8 add nothing more, and an order of 0 or less
  // leaves the plain 128.
  const Case cases[] = {
      {1, 3, 129},    {1, 4, 133},      {1, 5, 143},   {1, 8, 198},  {1, 32, 198}, {1, INT32_MAX, 198},
      {3, 4, 145},    {77, 4, 152},     {77, 5, 128},  {-5, 3, 118},
      {-5, 1, 128},  // the small negative sum truncates toward zero
      {1, 0, 128},    {1, -7, 128},     {12345, INT32_MIN, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtins::lopass(c.v, c.order, sound), c.expected) << "lopass(" << c.v << "," << c.order << ")";
  }
  // bass is lopass with the order fixed at 4.
  for (int32_t v : {1, 3, 77, -5}) EXPECT_EQ(builtins::bass(v, sound), builtins::lopass(v, 4, sound)) << v;

  signals::SoundArrays bottomOnly{};
  bottomOnly.spectrum[0] = 255;
  EXPECT_EQ(builtins::lopass(192, 1, bottomOnly), 1);  // -32640 / 256 is -127, not -128
  // 255 * 127 / 256 is 126, and 128 + 126 gives 254.
  EXPECT_EQ(builtins::lopass(64, 1, bottomOnly), 254);
}

TEST(Builtins, PalReadsBuiltinPalettesAtTheShiftedEntry) {
  struct Case {
    int32_t n, offset, x, channel, expected;
  };
  // Channels 0, 1 and 2 are red, green and blue. The entry is the low byte of x + offset, and the
  // sum may wrap: 1 + INT32_MAX becomes INT32_MIN, entry 0. Palette numbers outside 1 to 29 are
  // brought back into that range.
  const Case cases[] = {
      {1, 0, 32, 0, 88},     {1, 0, 32, 1, 0},      {1, 0, 32, 2, 120},
      {29, 5, 10, 1, 15},    {30, 0, 32, 0, 88},    // palette 1 again
      {-1, 0, 128, 1, 124},  // palette 15
      {-20, 0, 96, 0, 252},  // palette 25
      {1, 278, 10, 2, 120},  // (10 + 278) & 255 = 32
      {29, -20, 10, 0, 246}, {29, INT32_MAX, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtins::pal(c.n, c.offset, c.x, c.channel, nullptr), c.expected)
        << "pal(" << c.n << "," << c.offset << ") at x " << c.x << " channel " << c.channel;
  }
}

TEST(Builtins, PalZeroReadsTheSourcePaletteOrTheEntryNumber) {
  for (int channel = 0; channel < 3; ++channel) {
    // Without a source each channel gives the entry number itself: (250 + 7) & 255 = 1.
    EXPECT_EQ(builtins::pal(0, 7, 250, channel, nullptr), 1);
    EXPECT_EQ(builtins::pal(0, 0, 40, channel, nullptr), 40);
  }
  // Four bytes an entry, stored blue first, while channel 0 asks for red: the expected 30, 20 and
  // 10 check that reversal. Entry 6 stays black to expose a read of the wrong entry.
  std::array<uint8_t, 1024> colourTable{};
  colourTable[5 * 4 + 0] = 10;  // blue
  colourTable[5 * 4 + 1] = 20;  // green
  colourTable[5 * 4 + 2] = 30;  // red
  const signals::ColorTablePalette source(colourTable);
  EXPECT_EQ(builtins::pal(0, 0, 5, 0, &source), 30);
  EXPECT_EQ(builtins::pal(0, 0, 5, 1, &source), 20);
  EXPECT_EQ(builtins::pal(0, -5, 10, 2, &source), 10);
  EXPECT_EQ(builtins::pal(0, 0, 6, 0, &source), 0);

  // A source with an empty table must act like no source: 5 + 3 = 8.
  const signals::ColorTablePalette noPalette({});
  EXPECT_EQ(builtins::pal(0, 3, 5, 2, &noPalette), 8);
}

TEST(Builtins, RandDrawsFromTheGivenGenerator) {
  RandomGenerator generator(1234);
  RandomGenerator twin(1234);
  // rand(0) must not draw. If it did, generator would be one step ahead of twin in the comparisons
  // below.
  EXPECT_EQ(builtins::rand(0, generator), 0);
  // rand(1) can only give 0 but still draws, so twin has to step along.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(builtins::rand(1, generator), 0);
    twin.next();
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(builtins::rand(10, generator), twin.next() % 10);
    ASSERT_EQ(builtins::rand(-1, generator), twin.next());  // as unsigned, larger than any draw
    ASSERT_EQ(builtins::rand(INT32_MIN, generator), twin.next());
    ASSERT_EQ(builtins::rand(-32000, generator), twin.next());
  }
}

TEST(RandomGenerator, StaysInRangeAndRepeatsFromASeed) {
  RandomGenerator generator(7);
  std::set<int32_t> seen;
  for (int i = 0; i < 100000; ++i) {
    const int32_t value = generator.next();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
    seen.insert(value);
  }
  // There are 32768 possible values; 100000 uniform draws would meet about 31200 of them, so this
  // leaves some room.
  EXPECT_GT(seen.size(), 30000u);

  RandomGenerator a(99);
  RandomGenerator b(5);
  // Reseeding must replace the state from the constructor, so b now follows a.
  b.seed(99);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a.next(), b.next());
}

TEST(RandomGenerator, EachThreadHasItsOwnSequence) {
  RandomGenerator* mine = &threadRandom();
  EXPECT_EQ(&threadRandom(), mine);
  RandomGenerator* theirs = nullptr;
  std::array<int32_t, 4> theirDraws{};
  std::thread other([&] {
    theirs = &threadRandom();
    for (int32_t& draw : theirDraws) draw = theirs->next();
  });
  // The join comes before theirs and theirDraws are read, so there is no race. After it only the
  // address is compared, because the thread's generator may be gone.
  other.join();
  EXPECT_NE(theirs, mine);
  std::array<int32_t, 4> myDraws{};
  for (int32_t& draw : myDraws) draw = mine->next();
  EXPECT_NE(myDraws, theirDraws);
}

}  // namespace
}  // namespace zarno::language
