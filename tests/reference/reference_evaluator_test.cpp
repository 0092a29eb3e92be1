/*
 * Checks the evaluator against statements with fixed results and by a round trip, in which random
 * trees are printed, parsed back and evaluated side by side. Apart from direct calls of
 * previousImageCell, the fixed cases go through evaluateText, which parses with a new symbol table
 * and evaluates on the caller's frame; expectCases also gives each case a new frame. Tests that
 * reuse a frame carry its variable slots, flags and random generator from one statement to the
 * next. The round trip keeps a separate frame, symbol table and generator for each side, so the
 * two can differ only through the trees.
 */
#include "reference/reference_evaluator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "language/parser.h"
#include "language/printer.h"
#include "language/random_generator.h"
#include "signals/palette_source.h"
#include "support/random_tree.h"

namespace zarno::testing {
namespace {

using language::ExprTree;
using language::ParseError;
using language::RandomGenerator;
using language::SymbolTable;

using Initial = std::initializer_list<std::pair<const char*, int32_t>>;

// Parses `text` as one whole statement, gives those of the named user variables that it uses
// their initial values and evaluates it on `frame`.
int32_t evaluateText(const char* text, ReferenceFrame& frame, Initial initial = {}) {
  // The table is new for each call while the slots belong to the frame, so when a frame is reused
  // the same slot can serve a different name in the next statement.
  SymbolTable symbols;
  ParseError error;
  const char* position = text;
  ExprTree tree = parseStatement(position, symbols, error);
  EXPECT_TRUE(tree) << text << ": " << error.message();
  // The parser advances position, and text left over means that only part of the statement was
  // read.
  EXPECT_EQ(std::string(position), "") << text;
  // Some cases expect INT32_MIN as their result, so it is the EXPECT_TRUE above, not this value,
  // that reports a failed parse.
  if (!tree) return INT32_MIN;
  for (const auto& [name, value] : initial) {
    const int index = symbols.find(name);
    // The lower bound keeps the write away from the predefined and channel names and from negative
    // indices.
    if (index >= language::kFirstUserVariable) frame.variables[index] = value;
  }
  return evaluate(tree.root(), symbols, frame);
}

// An image pixel of a 256 × 256 space, the value of the statement, and whether the evaluation
// met a run-time -2^31 / -1.
struct Case {
  const char* text;
  // x and y double as plain operands: a value passed through them is a run-time value, while the
  // same number written in the text is a constant that can fold.
  int32_t x;
  int32_t y;
  int32_t expected;
  bool overflow = false;
};

void expectCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // A new frame for each case, because divisionOverflow is never reset by an evaluation and
    // would leak into the next check.
    ReferenceFrame frame = ReferenceFrame::imagePixel(c.x, c.y);
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text << " at x=" << c.x << " y=" << c.y;
    EXPECT_EQ(frame.divisionOverflow, c.overflow) << c.text << " at x=" << c.x << " y=" << c.y;
  }
}

TEST(ReferenceEvaluator, Arithmetic) {
  // The pairs separate run-time from folded division: x/2 at -7 gives -4 but -7/2 gives -3.
  // x/(1+1) still has a constant divisor, and (x*0-7)/2 has a dividend that contains a variable,
  // so both shift. Only run-time overflow sets the flag; the folded (-2147483647-1)/-1 yields the
  // same value without it. For x*y, 65537 squared is 2^32 + 131073, which wraps to 131073.
  expectCases({
      {"7/0", 0, 0, 7},
      {"7%0", 0, 0, 7},
      {"x/0", -7, 0, -7},
      {"x%y", -7, 0, -7},
      // A constant divisor 2, 4, 8, 16 under a run-time dividend is an arithmetic shift.
      {"x/2", -7, 0, -4},
      {"x/16", -7, 0, -1},
      {"x/2", 7, 0, 3},
      {"x/(1+1)", -7, 0, -4},
      {"x/y", -7, 2, -3},
      {"x/3", -7, 0, -2},
      {"x/-2", -7, 0, 3},
      {"x%3", -7, 0, -1},
      {"x%2", -7, 0, -1},
      // Folded: the division truncates whatever the divisor.
      {"-7/2", 0, 0, -3},
      {"(1-8)/(1+1)", 0, 0, -3},
      {"(x*0-7)/2", 0, 0, -4},
      {"(-2147483647-1)/-1", 0, 0, INT32_MIN},
      {"(-2147483647-1)%-1", 0, 0, 0},
      {"x/y", INT32_MIN, -1, INT32_MIN, true},
      {"x%y", INT32_MIN, -1, 0, true},
      {"x/-1", INT32_MIN, 0, INT32_MIN, true},
      {"2147483647+1", 0, 0, INT32_MIN},
      {"x-1", INT32_MIN, 0, INT32_MAX},
      {"65536*65536", 0, 0, 0},
      {"x*y", 65537, 65537, 131073},
      {"-x", INT32_MIN, 0, INT32_MIN},
      {"2147483648", 0, 0, INT32_MIN},
  });
}

TEST(ReferenceEvaluator, BitsComparisonsAndLogic) {
  // Shift counts are taken modulo 32, so x<<32 leaves 3 as it is. INT32_MIN>>31 is 1, where a
  // sign-extending shift would give -1. The && and || cases use operands such as -2 and 9 to show
  // that the result is reduced to 0 or 1.
  expectCases({
      {"1<<33", 0, 0, 2},
      {"1<<-1", 0, 0, INT32_MIN},
      {"x<<y", 3, 32, 3},
      {"-1>>1", 0, 0, INT32_MAX},
      {"-1>>28", 0, 0, 15},
      {"x>>y", INT32_MIN, 31, 1},
      {"6&3", 0, 0, 2},
      {"6|3", 0, 0, 7},
      {"2^3", 0, 0, 1},
      {"~x", 0, 0, -1},
      {"!x", 0, 0, 1},
      {"!x", -5, 0, 0},
      {"x<y", -1, 1, 1},
      {"x>y", -1, 1, 0},
      {"x<=y", 2, 2, 1},
      {"x>=y", 1, 2, 0},
      {"x==y", 2, 2, 1},
      {"x<>y", 2, 2, 0},
      {"x&&y", 3, -2, 1},
      {"x&&y", 3, 0, 0},
      {"x||y", 0, 0, 0},
      {"x||y", 0, 9, 1},
      {"x?y:7", 4, 5, 5},
      {"x?y:7", 0, 5, 7},
  });
}

TEST(ReferenceEvaluator, TableBuiltins) {
  // The tan results follow from the sine and cosine entries: at 0, 256 * 128 / 256 = 128; at 64,
  // (256 * 255 + 64) / 128 = 510 after truncation. The out-of-range arguments tell wrapping from
  // clamping: sin, asin and decay3 take the low byte, so decay3(-1) reads entry 255, while atan
  // and exp stop at entries 0 and 255.
  expectCases({
      {"sin(0)", 0, 0, 128},
      {"sin(64)", 0, 0, 255},
      {"sin(128)", 0, 0, 127},
      {"sin(-1)==sin(255)", 0, 0, 1},
      {"sin(x)==sin(64)", 320, 0, 1},
      {"cos(0)", 0, 0, 255},
      {"cos(128)", 0, 0, 0},
      {"tan(0)", 0, 0, 128},
      {"tan(64)", 0, 0, 510},
      {"tan(128)", 0, 0, 32640},
      {"tan(x)==tan(64)", -192, 0, 1},
      {"asin(0)", 0, 0, 0},
      {"asin(256)==asin(0)", 0, 0, 1},
      {"acos(0)", 0, 0, 255},
      {"acos(255)", 0, 0, 0},
      {"atan(0)", 0, 0, 5},
      {"atan(x)", -100, 0, 5},
      {"atan(1000)", 0, 0, 250},
      {"dsin(32)", 0, 0, 127},
      {"dsin(64)", 0, 0, 128},
      {"decay(0)", 0, 0, 255},
      {"decay2(0)", 0, 0, 255},
      {"decay3(1)", 0, 0, 197},
      {"decay3(x)", -1, 0, 0},
      {"exp(0)", 0, 0, 0},
      {"exp(25)", 0, 0, 2},
      {"exp(1000)", 0, 0, 26903},
      {"exp(x)", -5, 0, 0},
  });
}

TEST(ReferenceEvaluator, ArithmeticBuiltins) {
  // The sqrt inputs sit at the edges of the table ranges: 65535 is the last value used directly as
  // an index, 65536 the first one shifted by 8, and 16777216 the first one shifted by 12. The
  // frame has no generator here, so a draw counts as 0.
  expectCases({
      {"abs(x)", -5, 0, 5},
      {"abs(x)", INT32_MIN, 0, INT32_MIN},
      {"peg(x)", -5, 0, 0},
      {"peg(x)", 300, 0, 255},
      {"peg(x)", 77, 0, 77},
      {"saw(x)", 200, 0, 144},
      {"saw(x)", -1, 0, 254},
      {"tri(x)", 127, 0, 254},
      {"tri(x)", 128, 0, 255},
      {"tri(x)", 129, 0, 253},
      {"tri(x)", 255, 0, 1},
      {"tri(x)", 256, 0, 0},
      {"sqrt(x)", 99, 0, 9},
      {"sqrt(x)", 65535, 0, 255},
      {"sqrt(x)", 65536, 0, 256},
      {"sqrt(x)", 16777216, 0, 4096},
      {"sqrt(x)", 1 << 30, 0, 32768},
      {"sqrt(x)", -1, 0, 65535},
      {"rand(0)", 0, 0, 0},
      {"rand(1)", 0, 0, 0},
  });
}

// Centre (128, 128) of the default 256 × 256 space.
TEST(ReferenceEvaluator, ThetaAndRad) {
  // The cases go round the circle. At (56,200), dx = -72 and dy = 72 give e = 64 * 72 / 144 = 32
  // and a result of 128 - 32 = 96; at (200,56), e is -32 and the result 255 - 32 = 223. For
  // rad(0,0) the sum is 32768, whose root truncates to 181.
  expectCases({
      {"theta(x,y)", 128, 128, 0},
      {"theta(x,y)", 128, 200, 64},
      {"theta(x,y)", 128, 0, 191},
      {"theta(x,y)", 0, 128, 128},
      {"theta(x,y)", 255, 128, 0},
      {"theta(x,y)", 200, 200, 32},
      {"theta(x,y)", 56, 200, 96},
      {"theta(x,y)", 56, 56, 160},
      {"theta(x,y)", 200, 56, 223},
      {"rad(x,y)", 128, 128, 0},
      {"rad(x,y)", 131, 132, 5},
      {"rad(x,y)", 0, 0, 181},
  });
}

// The rotations scale by 128 - sin and 128 - cos and divide by 128 with truncation.
TEST(ReferenceEvaluator, Rotations) {
  // Opposite angles do not mirror exactly. At y = 138, angle 64 has sine 255 and moves x by 10 *
  // 127 / 128 = 9, while angle -64 has the mirrored sine 0 and moves it by 10 * 128 / 128 = 10. At
  // y = 100 the offset is 99 - 128 = -29, which moves x by -28 to 100.
  expectCases({
      {"xrot(x,y,0)", 138, 7, 119},
      {"xrot(x,y,0)", 118, 7, 137},
      {"xrot(x,y,64)", 128, 138, 137},
      {"xrot(x,y,64)", 128, 100, 100},  // y below 128 counts as y - 1
      {"xrot(x,y,-64)", 128, 138, 118},
      {"yrot(x,y,-128)", 7, 138, 119},
      {"yrot(x,y,-128)", 7, 100, 155},
      {"yrot(x,y,0)", 128, 128, 128},
  });
}

TEST(ReferenceEvaluator, CentreIsHalfTheCoordinateSpace) {
  struct CentreCase {
    const char* text;
    // Spaces that are not 256 × 256 expose a hard-coded 128. The odd sizes 101 and 49 check that
    // halving truncates, to 50 and 24. In the case with y = 100, the step makes it 99 and the
    // result 50 + 74 * 127 / 128 = 123; with a threshold of 25 it would be 124.
    int32_t x, y, X, Y;
    int32_t expected;
  } cases[] = {
      {"theta(x,y)", 50, 25, 100, 50, 0},
      {"theta(x,y)", 50, 24, 101, 49, 0},
      {"rad(x,y)", 53, 29, 100, 50, 5},
      {"xrot(x,y,0)", 60, 0, 100, 50, 41},
      // The y - 1 step uses 128, not the centre 25.
      {"xrot(x,y,64)", 50, 100, 100, 50, 123},
      {"yrot(x,y,-128)", 0, 35, 100, 50, 16},
  };
  for (const CentreCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::imagePixel(c.x, c.y, c.X, c.Y);
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text << " in " << c.X << "x" << c.Y;
  }
}

TEST(ReferenceEvaluator, PredefinedAndChannelVariables) {
  // X and Y differ, and the weights 1, 10 and 100 below keep x, y and t apart, so mixed-up
  // variables change the sum.
  ReferenceFrame frame = ReferenceFrame::imagePixel(3, 5, 64, 48);
  frame.t = 7;
  frame.xm = 11;
  frame.ym = 13;
  frame.T = 256;
  EXPECT_EQ(evaluateText("x+10*y+100*t", frame), 3 + 50 + 700);
  EXPECT_EQ(evaluateText("xm*ym", frame), 143);
  EXPECT_EQ(evaluateText("X*Y+T", frame), 64 * 48 + 256);
  // The channel letters are plain variables that no pass sets.
  EXPECT_EQ(evaluateText("r+g+b+h+s+l+p", frame), 0);
  // Runs after the sum on purpose: the frame is shared, so a value stored into r would show up in
  // that sum.
  EXPECT_EQ(evaluateText("r=x+1", frame), 4);
}

TEST(ReferenceEvaluator, SoundArrays) {
  ReferenceFrame frame;
  for (int i = 0; i < 256; ++i) {
    // Each array gets its own pattern, so reading the wrong array or the wrong side changes the
    // value. The volume wraps in its byte: entry 100 holds 300 - 256 = 44.
    frame.sound.waveform[i][0] = static_cast<uint8_t>(i);
    frame.sound.waveform[i][1] = static_cast<uint8_t>(255 - i);
    frame.sound.spectrum[i] = static_cast<uint8_t>(i ^ 0x55);
    frame.sound.volume[i] = static_cast<uint8_t>(3 * i);
  }
  struct SoundCase {
    const char* text;
    int32_t x;
    int32_t expected;
  } cases[] = {
      {"snd(x)", 7, 7},   {"sndl(x)", 263, 7},   {"sndr(x)", 7, 248}, {"sndr(x)", -1, 0},
      {"fft(x)", 1, 0x54}, {"vol(x)", 10, 30},   {"vol(x)", 100, 44},
  };
  for (const SoundCase& c : cases) {
    frame.x = c.x;
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text << " at x=" << c.x;
  }
}

TEST(ReferenceEvaluator, LopassSumsSineHarmonicsOverEvenSpectrumBands) {
  struct LopassCase {
    int band;  // the one spectrum entry set to 255
    const char* text;
    int32_t expected;
  } cases[] = {
      {0, "lopass(64,1)", 254},     // (255 - 128) · 255 / 256 + 128
      {0, "lopass(192,1)", 1},      // (0 - 128) · 255 / 256 truncates to -127
      {0, "bass(64)", 254},
      {0, "lopass(64,0)", 128},
      {0, "lopass(64,-3)", 128},
      {2, "lopass(64,2)", 128},     // (127 - 128) · 255 / 256 truncates to 0
      {2, "lopass(32,1)", 128},     // band 2 belongs to the second term
      {2, "lopass(32,2)", 254},
      {1, "lopass(32,8)", 128},     // odd bands never count
      {12, "lopass(1,7)", 254},     // the seventh term reads S[64] and band 12
      {12, "lopass(1,6)", 128},
      {12, "lopass(1,1000)", 254},  // terms stop at 32, and from the ninth on read S[0] = 128
  };
  for (const LopassCase& c : cases) {
    ReferenceFrame frame;
    // With a single band set, every other term is multiplied by 0, so the result shows which term
    // reads this band and which sine it uses.
    frame.sound.spectrum[c.band] = 255;
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text << " with band " << c.band;
  }
}

TEST(ReferenceEvaluator, RandDrawsOnlyForANonZeroBound) {
  RandomGenerator expected(42);
  RandomGenerator drawn(42);
  ReferenceFrame frame;
  frame.random = &drawn;
  // The second generator has the same seed and is advanced by hand once for each draw that should
  // happen. If rand(0) drew a number, rand(1000) would get the second one and the sequences would
  // drift apart.
  const int32_t r1 = expected.next();
  EXPECT_EQ(evaluateText("rand(0),rand(1000)", frame), r1 % 1000);
  const int32_t r2 = expected.next();
  EXPECT_EQ(evaluateText("rand(-1)", frame), r2);  // an unsigned bound above 32767 keeps r
  const int32_t r3 = expected.next();
  EXPECT_EQ(evaluateText("rand(7)", frame), r3 % 7);
  // A remainder by 1 is 0 whatever was drawn, so this holds even though the generator keeps
  // advancing.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(evaluateText("rand(1)", frame), 0);
}

TEST(ReferenceEvaluator, PalReadsBuiltinPalettesAndTheSourcePalette) {
  struct PalCase {
    const char* text;
    // In the cases with a second argument the offset is added to x before the entry is chosen: 30
    // + 2 and 144 + 144 = 288 both reach entry 32. Palette numbers repeat after 29, so 30 equals
    // 1. Negative numbers wrap as unsigned first: -1 gives 4294967294, which leaves 14 modulo 29,
    // the palette numbered 15.
    int32_t x;
    int32_t channel;
    int32_t expected;
  } cases[] = {
      {"pal(1)", 32, 0, 88},       {"pal(1)", 32, 1, 0},        {"pal(1)", 32, 2, 120},
      {"pal(1,2)", 30, 2, 120},    {"pal(1,x)", 144, 0, 88},    {"pal(29)", 77, 1, 77},
      {"pal(8)", 0, 2, 48},        {"pal(30)==pal(1)", 96, 0, 1},
      {"pal(-1)==pal(15)", 128, 1, 1}, {"pal(-20)==pal(25)", 160, 0, 1},
      {"pal(-20)==pal(26)", 255, 2, 0},
  };
  for (const PalCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::paletteEntry(c.x, c.channel);
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text << " at x=" << c.x << " channel " << c.channel;
  }
  // The image statement reads component 0.
  ReferenceFrame image = ReferenceFrame::imagePixel(32, 9);
  EXPECT_EQ(evaluateText("pal(1)", image), 88);

  // Without a source palette pal(0,k) is a grey ramp shifted by k, in every channel; a
  // source picture whose surface has no palette counts as none.
  const std::vector<uint8_t> noPixels;
  for (int32_t channel = 0; channel < 3; ++channel) {
    // 250 and 255 make x + 7 pass 255, so the ramp has to wrap to 1 and 6.
    for (int32_t x : {0, 1, 100, 250, 255}) {
      ReferenceFrame frame = ReferenceFrame::paletteEntry(x, channel);
      EXPECT_EQ(evaluateText("p=pal(0,7)", frame), (x + 7) & 255) << "x=" << x << " channel " << channel;
      EXPECT_EQ(evaluateText("pal(0)", frame), x);
      // The frame keeps only a pointer to this palette, so it must stay alive until the evaluation
      // below has run.
      const signals::ColorTablePalette empty{std::span<const uint8_t>()};
      frame.source = ReferenceSource{0, 0, noPixels, &empty};
      EXPECT_EQ(evaluateText("pal(0,7)", frame), (x + 7) & 255);
    }
  }

  // A bitmap colour table stores blue, green, red.
  std::vector<uint8_t> table(256 * 4, 0);
  // Each entry takes four bytes; only the first three of entry 5 are set, and the rest of the
  // table is 0, so a wrong entry reads as 0.
  table[5 * 4 + 0] = 10;
  table[5 * 4 + 1] = 20;
  table[5 * 4 + 2] = 30;
  const signals::ColorTablePalette palette(table);
  // In channel order red, green, blue, the reverse of the order in the table.
  const int32_t expected[3] = {30, 20, 10};
  for (int32_t channel = 0; channel < 3; ++channel) {
    ReferenceFrame frame = ReferenceFrame::paletteEntry(5, channel);
    // A picture without any pixels still supplies its palette, because pal() does not look at
    // width or height.
    frame.source = ReferenceSource{0, 0, noPixels, &palette};
    EXPECT_EQ(evaluateText("pal(0)", frame), expected[channel]) << "channel " << channel;
    frame.x = 3;
    EXPECT_EQ(evaluateText("pal(0,2)", frame), expected[channel]) << "channel " << channel;
    // 3 - 254 = -251, whose low byte is 5, so a negative offset reaches the same entry as 2 does
    // from x = 3.
    EXPECT_EQ(evaluateText("pal(0,-254)", frame), expected[channel]) << "channel " << channel;
  }
}

TEST(ReferenceEvaluator, SourcePixelReadsTopDownInsideThePicture) {
  // 3 × 2, row 0 on top.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  struct SampleCase {
    int32_t x, y;
    int32_t expected;
  } cases[] = {
      {0, 0, 1}, {2, 0, 3}, {0, 1, 4}, {2, 1, 6}, {-1, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, -1, 0}, {INT32_MIN, 0, 0},
  };
  for (const SampleCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::imagePixel(c.x, c.y);
    // No pixel in the picture is 0, so a 0 can only come from a position outside it. INT32_MIN
    // checks that a large negative coordinate is rejected too.
    frame.source = ReferenceSource{3, 2, pixels, nullptr};
    EXPECT_EQ(evaluateText("[x,y]", frame), c.expected) << "[" << c.x << "," << c.y << "]";
    frame.source.reset();
    EXPECT_EQ(evaluateText("[x,y]", frame), 0) << "no source at [" << c.x << "," << c.y << "]";
  }
}

TEST(ReferenceEvaluator, PreviousPixelReadsTheCellCoveringTheCoordinate) {
  // A 4 × 4 space at block size 2: the previous image has 2 × 2 cells.
  const std::vector<uint8_t> blocks = {10, 11, 12, 13};
  struct SampleCase {
    int32_t x, y;
    int32_t expected;
  } cases[] = {
      {0, 0, 10}, {2, 0, 11}, {1, 0, 11}, {1, 1, 13}, {2, 2, 13}, {0, 2, 12},
      {3, 0, 11},  // ceil(3/2) is one past the last column: read the last one
      {3, 3, 13},
      {4, 0, 0},  {0, 4, 0}, {-1, 0, 0}, {0, -1, 0},
  };
  for (const SampleCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::imagePixel(c.x, c.y, 4, 4);
    frame.previous = ReferencePreviousImage{2, 2, 2, blocks};
    EXPECT_EQ(evaluateText("{x,y}", frame), c.expected) << "{" << c.x << "," << c.y << "}";
    frame.previous.reset();
    EXPECT_EQ(evaluateText("{x,y}", frame), 0) << "no previous frame at {" << c.x << "," << c.y << "}";
  }
  // At block size 1 the current pixel reads its own value one frame earlier.
  const std::vector<uint8_t> full = {1, 2, 3, 4, 5, 6};
  // Pixel (2,1) in a space 3 wide is index 1 * 3 + 2 = 5, the value 6; one step up and left is
  // index 1, the value 2.
  ReferenceFrame frame = ReferenceFrame::imagePixel(2, 1, 3, 2);
  frame.previous = ReferencePreviousImage{3, 2, 1, full};
  EXPECT_EQ(evaluateText("{x,y}", frame), 6);
  EXPECT_EQ(evaluateText("{x-1,y-1}", frame), 2);
}

TEST(ReferenceEvaluator, ShortCircuitAndConditionalEvaluateOnlyWhatDecides) {
  struct EffectCase {
    const char* text;
    int32_t x;
    int32_t expected;
  } cases[] = {
      {"0&&(a=5),a", 0, 7},
      {"1&&(a=5),a", 0, 5},
      {"1||(a=5),a", 0, 7},
      {"0||(a=5),a", 0, 5},
      {"x?(a=1):(c=2),a*10+c", 1, 18},
      {"x?(a=1):(c=2),a*10+c", 0, 72},
  };
  for (const EffectCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::imagePixel(c.x, 0);
    EXPECT_EQ(evaluateText(c.text, frame, {{"a", 7}, {"c", 8}}), c.expected) << c.text << " at x=" << c.x;
  }
}

TEST(ReferenceEvaluator, DeclareStoresAndAssignOnlyYields) {
  struct StoreCase {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"a=x,a=5,a", 3},
      {"a=x,c=5,a", 3},
      {"a=x,c=5,c", 5},
      {"a=x,a=5", 5},
      {"a=x,a=a+1,a", 3},
      {"a=(c=x*2)+1,a+c", 13},
  };
  for (const StoreCase& c : cases) {
    ReferenceFrame frame = ReferenceFrame::imagePixel(3, 0);
    EXPECT_EQ(evaluateText(c.text, frame), c.expected) << c.text;
  }
  // A user variable read before its Declare holds what the slot held.
  ReferenceFrame frame;
  // Nothing in the statement assigns foo, so the 41 placed in its slot is what the read returns.
  EXPECT_EQ(evaluateText("foo+1", frame, {{"foo", 41}}), 42);
}

TEST(ReferenceEvaluator, PreviousImageCellRoundsUpAndKeepsInsideTheImage) {
  EXPECT_EQ(previousImageCell(0, 3, 4), 0);
  EXPECT_EQ(previousImageCell(1, 3, 4), 1);
  EXPECT_EQ(previousImageCell(3, 3, 4), 1);
  // 9 is a multiple of 3 and reaches the last cell exactly; 10 rounds up to 4 and has to be
  // clamped back.
  EXPECT_EQ(previousImageCell(9, 3, 4), 3);
  EXPECT_EQ(previousImageCell(10, 3, 4), 3);  // one past the last cell
  EXPECT_EQ(previousImageCell(5, 0, 8), 5);   // a block size below 1 counts as 1
  EXPECT_EQ(previousImageCell(0, 1, 0), -1);
}

// The inputs one round-trip comparison runs on: a coordinate space with or without a source
// picture, previous frame and sound.
struct Scenario {
  int32_t X, Y;
  // When set, each position runs once for each channel 0, 1 and 2 with y held at 0, and no
  // previous image is given.
  bool palettePass;
  bool withInputs;
};

// Owns the bytes that the frames refer to through spans, so it must outlive every evaluation that
// uses them.
struct Inputs {
  std::vector<uint8_t> sourcePixels;
  std::vector<uint8_t> colourTable;
  std::vector<uint8_t> previousBlocks;
  signals::SoundArrays sound{};
};

Inputs makeInputs() {
  Inputs inputs;
  // The fixed start and the fixed filling order give the same bytes on every run, so a failing
  // tree can be reproduced.
  uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1103515245u + 12345u;
    // Takes a byte from the upper half, because the low bits of such a generator repeat after very
    // short periods.
    return static_cast<uint8_t>(noise >> 16);
  };
  inputs.sourcePixels.resize(40 * 30);
  for (uint8_t& p : inputs.sourcePixels) p = next();
  inputs.colourTable.resize(256 * 4);
  for (uint8_t& c : inputs.colourTable) c = next();
  // The size of a 64 × 48 space at block size 2, the only scenario that receives a previous image.
  inputs.previousBlocks.resize(32 * 24);
  for (uint8_t& p : inputs.previousBlocks) p = next();
  for (auto& pair : inputs.sound.waveform) {
    pair[0] = next();
    pair[1] = next();
  }
  for (uint8_t& v : inputs.sound.spectrum) v = next();
  for (uint8_t& v : inputs.sound.volume) v = next();
  return inputs;
}

// A stable starting value per user-variable name, the same in both symbol tables.
int32_t initialValue(const char* name) {
  uint32_t h = 2166136261u;
  // Mixes in one character at a time with wrapping arithmetic. The value depends on the name alone
  // and not on the index, which can differ between the two tables. The cast below lets variables
  // start negative as well.
  for (const char* c = name; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  return static_cast<int32_t>(h);
}

// Printing a tree and parsing the text back gives a tree that computes the same values, and
// leaves the same values in the user variables.
TEST(ReferenceEvaluator, PrintedTreesParseBackToTheSameValues) {
  const Inputs inputs = makeInputs();
  const signals::ColorTablePalette palette(inputs.colourTable);
  const Scenario scenarios[] = {
      {256, 256, false, false},
      {64, 48, false, true},
      {256, 1, true, true},
  };
  // The default shapes first, then deeper trees with up to five elements.
  const RandomTreeOptions optionSets[] = {{}, {.maxDepth = 10, .maxElements = 5}};
  int trees = 0;
  for (const RandomTreeOptions& options : optionSets) {
    for (uint32_t seed = 1; seed <= 600; ++seed) {
      // New tables for each tree, so names from an earlier seed cannot take up slots or shift
      // indices.
      SymbolTable originalSymbols;
      RandomTreeGenerator generator(seed);
      ExprTree original = generator.statement(originalSymbols, options);
      const std::string text = language::printToString(original.root(), originalSymbols);

      SymbolTable parsedSymbols;
      ParseError error;
      const char* position = text.c_str();
      ExprTree parsed = parseStatement(position, parsedSymbols, error);
      ASSERT_TRUE(parsed) << text << ": " << error.message();
      ASSERT_EQ(std::string(position), "") << text;
      ++trees;

      for (const Scenario& scenario : scenarios) {
        // Each side needs its own frame, because a Declare writes into it and the second
        // evaluation would otherwise start from the results of the first.
        ReferenceFrame frames[2];
        // Equal seeds give both sides the same draws as long as they draw equally often and in the
        // same order; an extra or missing draw shifts all later ones and so tends to show in the
        // values.
        RandomGenerator randoms[2] = {RandomGenerator(seed), RandomGenerator(seed)};
        const SymbolTable* symbols[2] = {&originalSymbols, &parsedSymbols};
        for (int side = 0; side < 2; ++side) {
          ReferenceFrame& frame = frames[side];
          frame.X = scenario.X;
          frame.Y = scenario.Y;
          frame.t = static_cast<int32_t>(seed % 7);
          frame.xm = 17;
          frame.ym = -3;
          frame.random = &randoms[side];
          if (scenario.withInputs) {
            frame.sound = inputs.sound;
            frame.source = ReferenceSource{40, 30, inputs.sourcePixels, &palette};
            if (!scenario.palettePass) {
              frame.previous = ReferencePreviousImage{scenario.X / 2, scenario.Y / 2, 2, inputs.previousBlocks};
            }
          }
          // Starts at the first user variable and uses each side's own table, so a name gets the
          // same value even where its index differs.
          for (int i = language::kFirstUserVariable; i < symbols[side]->count(); ++i) {
            frame.variables[i] = initialValue(symbols[side]->entry(i).name);
          }
        }
        // Variables carry over from pixel to pixel, as slots do along a row.
        const int32_t pixels[][2] = {{0, 0}, {1, 0}, {scenario.X - 1, scenario.Y - 1}, {scenario.X / 2, scenario.Y / 2},
                                     {37 % scenario.X, 21 % scenario.Y}, {scenario.X / 3, scenario.Y - 1}};
        for (const auto& pixel : pixels) {
          for (int channel = 0; channel < (scenario.palettePass ? 3 : 1); ++channel) {
            int32_t values[2];
            for (int side = 0; side < 2; ++side) {
              frames[side].x = pixel[0];
              // With Y = 1, row 0 is the only one inside the space.
              frames[side].y = scenario.palettePass ? 0 : pixel[1];
              frames[side].channel = channel;
              // The symbol indices in a tree are valid only for the table it was built with, so
              // each root goes with its own table and frame.
              values[side] = evaluate(side == 0 ? original.root() : parsed.root(), *symbols[side], frames[side]);
            }
            ASSERT_EQ(values[0], values[1]) << text << " at (" << pixel[0] << "," << pixel[1] << ") channel "
                                            << channel << " in " << scenario.X << "x" << scenario.Y;
            // The flag stays set once raised, so this compares whether either side has overflowed
            // at this pixel or an earlier one of the scenario.
            ASSERT_EQ(frames[0].divisionOverflow, frames[1].divisionOverflow) << text;
          }
        }
        for (int i = language::kFirstUserVariable; i < originalSymbols.count(); ++i) {
          const char* name = originalSymbols.entry(i).name;
          // Slots are matched by name, because parsing the text can number the variables in a
          // different order from the one in which the generator made them.
          const int other = parsedSymbols.find(name);
          ASSERT_GE(other, language::kFirstUserVariable) << name << " in " << text;
          EXPECT_EQ(frames[0].variables[i], frames[1].variables[other]) << name << " after " << text;
        }
      }
    }
  }
  // Two option sets with 600 seeds each. A failed ASSERT leaves the test at once, so this line is
  // reached only if every tree was parsed back.
  EXPECT_EQ(trees, 1200);
}

}  // namespace
}  // namespace zarno::testing
