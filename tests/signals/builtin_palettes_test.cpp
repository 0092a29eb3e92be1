/*
 * Checks the built-in palette bytes and the palettes read from a source's own colour data. The
 * built-in tests compare nine sample entries per palette with the typed table kSamples, then test
 * the entries between them by shape: monotonic runs, limited steps and rounding to multiples of 4.
 * Reads go either straight into the flat table through component(), which needs valid arguments,
 * or through builtinPaletteComponent(), whose handling of odd arguments is tested against
 * component(). The SourcePaletteTest cases build raw four-byte entries, wrap them in a palette
 * object and check the decoded colours and the fallback when an entry is absent.
 */
#include "signals/builtin_palettes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "signals/palette_source.h"

namespace zarno::signals {
namespace {

// Samples sit 32 entries apart, but the last is 255 because a palette ends there, so the final
// segment is 31 steps long instead of 32.
constexpr std::array<int, 9> kSampleEntries = {0, 32, 64, 96, 128, 160, 192, 224, 255};

struct Rgb {
  int red, green, blue;
};

// `number` is 1-based and repeats the row's position, because failure messages and component() use
// the palette number while kSamples is indexed from 0.
struct PaletteSamples {
  int number;
  std::array<Rgb, 9> samples;  // at kSampleEntries
};

// The oracle: the sample entries of every palette, typed independently of the generator.
constexpr std::array<PaletteSamples, 29> kSamples = {{
    { 1, {{{0,0,0}, {88,0,120}, {124,4,160}, {188,132,208}, {252,252,248}, {252,252,120}, {248,244,0}, {148,116,40}, {60,0,80}}}},
    { 2, {{{0,0,0}, {144,48,224}, {48,208,224}, {112,224,112}, {224,224,80}, {176,48,48}, {160,48,160}, {48,64,224}, {48,224,144}}}},
    { 3, {{{0,0,0}, {244,0,184}, {8,0,248}, {0,160,92}, {76,252,0}, {244,252,0}, {252,76,0}, {252,0,0}, {255,0,0}}}},
    { 4, {{{0,0,0}, {8,0,244}, {8,0,244}, {24,0,228}, {24,0,228}, {40,0,212}, {40,0,212}, {56,0,196}, {24,0,228}}}},
    { 5, {{{0,0,0}, {252,252,252}, {0,0,0}, {248,240,240}, {0,8,0}, {240,248,240}, {0,0,8}, {240,240,248}, {0,0,0}}}},
    { 6, {{{0,0,0}, {252,0,152}, {252,100,0}, {152,252,0}, {0,252,204}, {228,24,252}, {252,0,24}, {252,192,0}, {64,188,252}}}},
    { 7, {{{0,0,0}, {0,80,0}, {0,80,0}, {252,0,0}, {0,0,80}, {0,0,80}, {0,252,0}, {80,0,0}, {16,0,236}}}},
    { 8, {{{48,48,48}, {72,0,180}, {204,0,48}, {252,72,0}, {252,200,0}, {180,252,0}, {60,248,8}, {16,200,104}, {0,76,204}}}},
    { 9, {{{0,0,0}, {227,9,147}, {254,76,52}, {207,174,1}, {113,245,25}, {27,246,109}, {1,177,204}, {49,79,254}, {141,11,230}}}},
    {10, {{{0,0,0}, {8,112,148}, {20,52,92}, {88,80,80}, {4,108,40}, {76,104,72}, {140,16,44}, {68,44,16}, {76,44,160}}}},
    {11, {{{0,0,0}, {252,56,116}, {252,112,112}, {168,104,104}, {0,16,16}, {0,176,176}, {68,184,252}, {196,56,252}, {252,20,208}}}},
    {12, {{{0,0,0}, {252,156,64}, {252,60,0}, {208,0,0}, {108,32,32}, {160,32,32}, {252,132,0}, {252,252,132}, {252,220,192}}}},
    {13, {{{0,0,0}, {44,116,84}, {84,148,72}, {128,188,60}, {208,216,76}, {200,48,48}, {64,48,108}, {52,48,220}, {8,88,92}}}},
    {14, {{{0,0,0}, {136,196,116}, {168,180,84}, {200,168,52}, {236,152,16}, {0,252,252}, {36,240,216}, {68,224,184}, {100,208,152}}}},
    {15, {{{0,0,0}, {208,232,252}, {140,196,252}, {72,160,252}, {4,124,252}, {0,120,252}, {44,144,248}, {132,188,248}, {220,236,248}}}},
    {16, {{{0,0,0}, {0,68,252}, {32,16,212}, {96,48,128}, {160,80,48}, {208,132,4}, {236,212,4}, {252,252,152}, {252,252,252}}}},
    {17, {{{0,0,0}, {116,0,36}, {96,0,92}, {76,0,148}, {60,0,204}, {36,0,216}, {56,0,220}, {104,0,236}, {136,0,252}}}},
    {18, {{{0,0,0}, {252,0,152}, {252,100,0}, {152,252,0}, {0,252,204}, {228,24,252}, {252,0,24}, {252,192,0}, {64,188,252}}}},
    {19, {{{0,0,0}, {160,0,0}, {116,0,0}, {0,212,0}, {0,144,0}, {0,100,0}, {0,0,172}, {0,0,128}, {0,0,88}}}},
    {20, {{{0,0,0}, {52,128,32}, {36,184,172}, {64,96,44}, {28,84,56}, {124,40,40}, {108,60,84}, {128,96,32}, {76,100,40}}}},
    {21, {{{48,48,48}, {176,252,0}, {8,252,0}, {0,252,160}, {60,192,252}, {192,60,252}, {252,40,212}, {252,124,128}, {252,204,48}}}},
    {22, {{{0,0,0}, {88,44,248}, {184,4,196}, {248,32,100}, {240,120,20}, {164,216,0}, {68,252,56}, {4,220,156}, {12,132,236}}}},
    {23, {{{0,0,0}, {244,0,8}, {148,0,104}, {52,0,200}, {44,44,208}, {136,136,116}, {232,232,20}, {252,176,0}, {252,84,0}}}},
    {24, {{{0,0,0}, {252,0,0}, {252,252,0}, {252,252,252}, {252,188,128}, {252,120,0}, {252,0,0}, {160,0,0}, {60,60,60}}}},
    {25, {{{0,0,0}, {4,0,248}, {132,0,120}, {252,0,0}, {252,64,0}, {252,128,0}, {252,192,0}, {252,252,12}, {0,0,0}}}},
    {26, {{{0,0,0}, {0,0,252}, {128,0,124}, {252,0,0}, {252,60,0}, {252,124,0}, {252,188,0}, {252,252,4}, {252,252,252}}}},
    {27, {{{0,0,0}, {0,0,252}, {124,0,128}, {248,0,4}, {0,140,140}, {0,252,92}, {152,252,0}, {148,0,0}, {252,252,252}}}},
    {28, {{{0,0,0}, {8,0,252}, {252,0,228}, {160,0,0}, {252,212,0}, {84,252,0}, {152,252,0}, {148,0,0}, {0,0,0}}}},
    {29, {{{0,0,0}, {32,32,32}, {64,64,64}, {96,96,96}, {128,128,128}, {160,160,160}, {192,192,192}, {224,224,224}, {255,255,255}}}},
}};

// Palettes lie end to end, 256 entries of 3 bytes each, hence the stride of 768. Palette 2, entry
// 32, green is 768 + 96 + 1 = index 865. Nothing is range-checked here: callers must pass a
// palette in 1..29, an entry in 0..255 and a channel in 0..2.
int component(int palette, int k, int channel) {
  return kBuiltinPalettes[static_cast<size_t>((palette - 1) * 768 + k * 3 + channel)];
}

TEST(BuiltinPalettesTest, OracleTableCoversEveryPaletteInOrder) {
  // Later tests trust `number` to select the palette, so a row out of place would compare the
  // wrong samples.
  for (int n = 1; n <= kBuiltinPaletteCount; ++n) EXPECT_EQ(kSamples[n - 1].number, n);
  EXPECT_EQ(kBuiltinPaletteCount, 29);
  EXPECT_EQ(kBuiltinPalettes.size(), 29u * 768u);
}

// Reads each sample twice, once from the raw table and once through the accessor. A failure in
// both pairs points to the table data, a failure in the second alone to the accessor's index
// arithmetic.
TEST(BuiltinPalettesTest, EverySampleEntryHoldsExactly) {
  for (const PaletteSamples& palette : kSamples) {
    for (size_t i = 0; i < kSampleEntries.size(); ++i) {
      const int k = kSampleEntries[i];
      const Rgb& want = palette.samples[i];
      // The trace attaches palette and entry to each failure of the six checks below, and ends
      // with the loop iteration.
      SCOPED_TRACE(testing::Message() << "palette " << palette.number << " entry " << k);
      EXPECT_EQ(component(palette.number, k, 0), want.red);
      EXPECT_EQ(component(palette.number, k, 1), want.green);
      EXPECT_EQ(component(palette.number, k, 2), want.blue);
      EXPECT_EQ(builtinPaletteComponent(palette.number, k, 0), want.red);
      EXPECT_EQ(builtinPaletteComponent(palette.number, k, 1), want.green);
      EXPECT_EQ(builtinPaletteComponent(palette.number, k, 2), want.blue);
    }
  }
}

TEST(BuiltinPalettesTest, Palettes6And18AreIdentical) {
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(component(6, k, c), component(18, k, c)) << k << " " << c;
}

TEST(BuiltinPalettesTest, Palette29IsTheGreyRamp) {
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(component(29, k, c), k) << k << " " << c;
}

// The expected value applies to all three channels, so entry 0 is a neutral grey even in palettes
// 8 and 21, at (48,48,48).
TEST(BuiltinPalettesTest, EntryZeroIsBlackExceptInPalettes8And21) {
  for (int n = 1; n <= 29; ++n) {
    const int grey = (n == 8 || n == 21) ? 48 : 0;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(component(n, 0, c), grey) << n << " " << c;
  }
}

TEST(BuiltinPalettesTest, ComponentsAreMultiplesOf4ExceptInPalettes9And29) {
  for (int n = 1; n <= 29; ++n) {
    // Palette 29 is the ramp 0, 1, 2 and so on, and palette 9 keeps unrounded values such as 227,
    // so the multiple-of-4 rule cannot hold for either.
    if (n == 9 || n == 29) continue;
    for (int k = 0; k < 256; ++k) {
      for (int c = 0; c < 3; ++c) {
        const int v = component(n, k, c);
        // Palette 3 ends in (255,0,0). Only that red component is exempt; green and blue of the
        // same entry still go through the check below.
        if (n == 3 && k == 255 && c == 0) {
          EXPECT_EQ(v, 255);  // the one sample that is not a multiple of 4 wins
          continue;
        }
        EXPECT_EQ(v % 4, 0) << "palette " << n << " entry " << k << " channel " << c;
      }
    }
  }
}

TEST(BuiltinPalettesTest, Palette9IsNotRoundedToMultiplesOf4) {
  // The comparison yields 0 or 1, so this counts components with a remainder. Entry 32 alone
  // already contributes, as its red is 227 and 227 % 4 = 3.
  int odd9 = 0;
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) odd9 += component(9, k, c) % 4 != 0;
  EXPECT_GT(odd9, 0);
}

// The gradients run between their samples: each interior entry lies within the two surrounding
// samples (allowing the rounding to a multiple of 4) and moves one way only.
TEST(BuiltinPalettesTest, GradientsRunMonotonicallyBetweenConsecutiveSamples) {
  // Stops at 28 because palette 29 is checked exactly elsewhere. Palette 9 is skipped because it
  // is not a chain of straight runs between these samples and has its own smoothness test.
  for (int n = 1; n <= 28; ++n) {
    if (n == 9) continue;
    // Writing the bound as s + 1 keeps the segment's end sample inside the array: nine samples
    // give eight segments.
    for (size_t s = 0; s + 1 < kSampleEntries.size(); ++s) {
      const int k0 = kSampleEntries[s], k1 = kSampleEntries[s + 1];
      for (int c = 0; c < 3; ++c) {
        const int a = component(n, k0, c), b = component(n, k1, c);
        // Stops before k1 because each pass also reads entry k + 1. For the last segment that
        // makes 255 the highest entry read, which component() needs. The step limit below is the
        // average slope rounded up, plus 4 for rounding. For red of palette 1 between entries 0
        // and 32 it is (88 + 31) / 32 + 4 = 3 + 4 = 7.
        for (int k = k0; k < k1; ++k) {
          const int v = component(n, k, c), next = component(n, k + 1, c);
          // Rounding to the nearest multiple of 4 moves a value by at most 2, hence the slack of 2
          // on either side.
          EXPECT_GE(v, std::min(a, b) - 2) << n << " " << k << " " << c;
          EXPECT_LE(v, std::max(a, b) + 2) << n << " " << k << " " << c;
          // The two conditions overlap on purpose of equality: when a equals b both checks run, so
          // the segment has to be constant. Palette 4 has such a run between entries 32 and 64,
          // both (8,0,244).
          if (a <= b) {
            EXPECT_LE(v, next) << n << " " << k << " " << c;
          }
          if (a >= b) {
            EXPECT_GE(v, next) << n << " " << k << " " << c;
          }
          // No entry jumps further than the segment's steepest rounded step.
          EXPECT_LE(std::abs(next - v), (std::abs(b - a) + k1 - k0 - 1) / (k1 - k0) + 4) << n << " " << k << " " << c;
        }
      }
    }
  }
}

// Palette 9 is a rainbow: after its black entry 0 every channel changes smoothly, and each channel
// sweeps the whole range.
TEST(BuiltinPalettesTest, Palette9IsASmoothRainbow) {
  // Entry 0 is black and not part of the wheel. Including it would make `low` 0 for every channel
  // and hide a rainbow that never gets that dark.
  for (int c = 0; c < 3; ++c) {
    int low = 255, high = 0;
    for (int k = 1; k < 256; ++k) {
      low = std::min(low, component(9, k, c));
      high = std::max(high, component(9, k, c));
      // Entry 1 has only the black entry 0 before it, and that jump is not smooth, so the step
      // check starts with entry 2.
      if (k > 1) {
        EXPECT_LE(std::abs(component(9, k, c) - component(9, k - 1, c)), 4) << k << " " << c;
      }
    }
    EXPECT_LE(low, 1) << c;
    EXPECT_GE(high, 254) << c;
  }
  // The wheel closes: entry 1 continues entry 255.
  for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(component(9, 1, c) - component(9, 255, c)), 4) << c;
}

// The accessor subtracts 1 from the number, treats the result as unsigned 32-bit and takes it
// modulo 29, which gives a 0-based palette. Number 30 becomes 29 % 29 = 0, palette 1, and 58
// becomes 57 % 29 = 28, palette 29. Negative numbers pass through 2^32 first, so they do not
// simply count backwards from 29.
TEST(BuiltinPalettesTest, PaletteNumberWrapsModulo29OnUnsigned) {
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(builtinPaletteComponent(1, k, c), component(1, k, c));
      EXPECT_EQ(builtinPaletteComponent(29, k, c), k);
      EXPECT_EQ(builtinPaletteComponent(30, k, c), component(1, k, c));
      EXPECT_EQ(builtinPaletteComponent(58, k, c), component(29, k, c));
      EXPECT_EQ(builtinPaletteComponent(-1, k, c), component(15, k, c));   // (2^32 - 2) mod 29 = 14
      // -20 - 1 is 2^32 - 21 as unsigned, and that modulo 29 is 24, so palette 25 is used.
      EXPECT_EQ(builtinPaletteComponent(-20, k, c), component(25, k, c));
      // n = 0 is the source palette for pal; here it is (2^32 - 1) mod 29 = 15, palette 16.
      EXPECT_EQ(builtinPaletteComponent(0, k, c), component(16, k, c));
      // The conversion to unsigned comes before the subtraction, since subtracting 1 from the
      // smallest int32_t would overflow, which is undefined for signed integers. Here 2^31 - 1
      // modulo 29 is 7, so palette 8 is expected.
      const uint32_t minP = (static_cast<uint32_t>(std::numeric_limits<int32_t>::min()) - 1u) % 29u;
      EXPECT_EQ(builtinPaletteComponent(std::numeric_limits<int32_t>::min(), k, c), component(minP + 1, k, c));
      // The largest value gives 2^31 - 2, which is 6 modulo 29, so palette 7 is expected.
      const uint32_t maxP = (static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - 1u) % 29u;
      EXPECT_EQ(builtinPaletteComponent(std::numeric_limits<int32_t>::max(), k, c), component(maxP + 1, k, c));
    }
  }
}

TEST(BuiltinPalettesTest, ChannelsAreRedGreenBlue) {
  // Palette 1 entry 32 is 88,0,120.
  EXPECT_EQ(builtinPaletteComponent(1, 32, 0), 88);
  EXPECT_EQ(builtinPaletteComponent(1, 32, 1), 0);
  EXPECT_EQ(builtinPaletteComponent(1, 32, 2), 120);
}

TEST(BuiltinPalettesTest, OutOfRangeArgumentsNeverReadOutside) {
  // The entry is taken & 255 (pal computes it so); a channel outside 0..2 gives 0.
  EXPECT_EQ(builtinPaletteComponent(1, 256 + 32, 0), 88);
  EXPECT_EQ(builtinPaletteComponent(1, -224, 2), 120);  // -224 & 255 = 32
  // Used as a plain offset, channel 3 of the last entry would be index 28 * 768 + 765 + 3 = 22272,
  // one past the end of the table.
  EXPECT_EQ(builtinPaletteComponent(29, 255, 3), 0);
  // Channel -1 would land on the blue byte of entry 254, a valid address holding 254, so the
  // expected 0 shows that the channel itself is checked.
  EXPECT_EQ(builtinPaletteComponent(29, 255, -1), 0);
}

// A bitmap colour table (blue, green, red, reserved) with entry k = (k, 2k, 3k) in red, green, blue,
// except entry 5 = blue 10, green 20, red 30.
std::vector<uint8_t> colourTable(size_t entries) {
  // Values wrap at 256 when narrowed to a byte: entry 100 stores blue 300 as 44.
  std::vector<uint8_t> bytes(entries * 4);
  for (size_t k = 0; k < entries; ++k) {
    bytes[4 * k + 0] = static_cast<uint8_t>(3 * k);
    bytes[4 * k + 1] = static_cast<uint8_t>(2 * k);
    bytes[4 * k + 2] = static_cast<uint8_t>(k);
    // The reserved byte is 0xFF, so a decoder that took it for a channel would return 255 and
    // fail.
    bytes[4 * k + 3] = 0xFF;
  }
  // Bytes 20 to 22 belong to entry 5 (4 * 5 = 20). The guard keeps the writes inside the vector
  // when a smaller table is requested.
  if (entries > 5) {
    bytes[20] = 10;
    bytes[21] = 20;
    bytes[22] = 30;
  }
  return bytes;
}

TEST(SourcePaletteTest, ColourTableEntryFiveGivesRed30Green20Blue10) {
  const std::vector<uint8_t> bytes = colourTable(256);
  const ColorTablePalette table(bytes);
  EXPECT_EQ(sourcePaletteComponent(&table, 5, 0), 30);
  EXPECT_EQ(sourcePaletteComponent(&table, 5, 1), 20);
  EXPECT_EQ(sourcePaletteComponent(&table, 5, 2), 10);
  EXPECT_EQ(table.paletteEntry(5), (RgbColor{30, 20, 10}));
  EXPECT_EQ(table.paletteEntry(100), (RgbColor{100, 200, static_cast<uint8_t>(300)}));
  // The expected bytes are 510 - 256 = 254 and 765 - 512 = 253, so the last entry also confirms
  // the stride of 4 up to the end of the table.
  EXPECT_EQ(table.paletteEntry(255), (RgbColor{255, static_cast<uint8_t>(510), static_cast<uint8_t>(765)}));
}

// This layout stores red first, the reverse of the bitmap colour table. Entry 5 therefore needs
// the bytes 30, 20, 10 to decode to the colour that the other test gets from 10, 20, 30.
TEST(SourcePaletteTest, LogicalPaletteEntriesAreRedGreenBlueFlags) {
  std::vector<uint8_t> bytes(256 * 4);
  for (int k = 0; k < 256; ++k) {
    bytes[4 * k + 0] = static_cast<uint8_t>(k);
    bytes[4 * k + 1] = static_cast<uint8_t>(255 - k);
    // For every k the values k, 255 - k and k ^ 0x55 differ from one another, so any two swapped
    // channels show up.
    bytes[4 * k + 2] = static_cast<uint8_t>(k ^ 0x55);
    bytes[4 * k + 3] = 0x04;  // PC_NOCOLLAPSE
  }
  bytes[20] = 30;
  bytes[21] = 20;
  bytes[22] = 10;
  const LogicalPaletteEntries entries(bytes);
  EXPECT_EQ(sourcePaletteComponent(&entries, 5, 0), 30);
  EXPECT_EQ(sourcePaletteComponent(&entries, 5, 1), 20);
  EXPECT_EQ(sourcePaletteComponent(&entries, 5, 2), 10);
  // Starts at 6 because entry 5 was overwritten above and no longer follows the pattern.
  for (int k = 6; k < 256; ++k) EXPECT_EQ(entries.paletteEntry(k), (RgbColor{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k ^ 0x55)})) << k;
}

// Without a usable entry each channel returns the entry number, which amounts to a grey ramp. A
// null source and a palette over an empty span must give the same result, though the palette
// object itself reports the absence as an empty optional.
TEST(SourcePaletteTest, NoSourceGivesTheEntryItself) {
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sourcePaletteComponent(nullptr, k, c), k);
  // A surface that has neither palette reports none: an empty span.
  const ColorTablePalette noTable(std::span<const uint8_t>{});
  const LogicalPaletteEntries noEntries(std::span<const uint8_t>{});
  for (int k = 0; k < 256; ++k) {
    EXPECT_FALSE(noTable.paletteEntry(k).has_value());
    EXPECT_FALSE(noEntries.paletteEntry(k).has_value());
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(sourcePaletteComponent(&noTable, k, c), k);
      EXPECT_EQ(sourcePaletteComponent(&noEntries, k, c), k);
    }
  }
}

TEST(SourcePaletteTest, ShortSpansReportNothingBeyondTheirLastWholeEntry) {
  // 5 whole entries and 3 bytes of a sixth: entry 5 is not there.
  std::vector<uint8_t> bytes = colourTable(6);
  // Leaves 23 bytes, and 23 / 4 = 5 whole entries, numbered 0 to 4.
  bytes.pop_back();
  const ColorTablePalette table(bytes);
  const LogicalPaletteEntries entries(bytes);
  EXPECT_TRUE(table.paletteEntry(4).has_value());
  EXPECT_TRUE(entries.paletteEntry(4).has_value());
  EXPECT_FALSE(table.paletteEntry(5).has_value());
  EXPECT_FALSE(entries.paletteEntry(5).has_value());
  EXPECT_FALSE(table.paletteEntry(255).has_value());
  EXPECT_FALSE(table.paletteEntry(-1).has_value());
  EXPECT_FALSE(entries.paletteEntry(-1).has_value());
  // Four times this index does not fit in an int, so a bounds check based on an int byte offset
  // would not do.
  EXPECT_FALSE(table.paletteEntry(std::numeric_limits<int>::max()).has_value());
  EXPECT_FALSE(entries.paletteEntry(std::numeric_limits<int>::min()).has_value());
  // The red byte of entry 5 (30, at offset 22) is still in the vector, but an incomplete entry
  // counts as absent, so the entry number 5 comes back instead.
  EXPECT_EQ(sourcePaletteComponent(&table, 5, 0), 5);
  EXPECT_EQ(sourcePaletteComponent(&table, 4, 0), 4);  // entry 4 is (4, 8, 12)
  // Red of entry 4 equals the fallback value 4, so only this blue value, 12, shows that the stored
  // entry was used.
  EXPECT_EQ(sourcePaletteComponent(&table, 4, 2), 12);
  const std::vector<uint8_t> three = {1, 2, 3};
  EXPECT_FALSE(ColorTablePalette(three).paletteEntry(0).has_value());
  EXPECT_FALSE(LogicalPaletteEntries(three).paletteEntry(0).has_value());
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  // The same four bytes decode in opposite orders, and exactly one whole entry is enough for entry
  // 0 to exist.
  EXPECT_EQ(ColorTablePalette(four).paletteEntry(0), (RgbColor{3, 2, 1}));
  EXPECT_EQ(LogicalPaletteEntries(four).paletteEntry(0), (RgbColor{1, 2, 3}));
}

}  // namespace
}  // namespace zarno::signals
