#include "surface/image_surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zarno::surface {
namespace {

static_assert(!std::is_copy_constructible_v<ImageSurface>);
static_assert(!std::is_copy_assignable_v<ImageSurface>);

// Reads low byte first, one byte at a time, so the checks depend neither on the byte order of the
// machine nor on the alignment of `at`.
uint32_t load16(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }
uint32_t load32(const uint8_t* at) { return load16(at) | (load16(at + 2) << 16); }

// Blue is the lowest byte, the form getPaletteEntry returns: bgr(1, 2, 3) is 0x010203.
uint32_t bgr(uint8_t r, uint8_t g, uint8_t b) { return b | (uint32_t{g} << 8) | (uint32_t{r} << 16); }

// An 8-bit surface whose pixel (x, y) is (x + 3y) mod 7 and whose entry i is (i, 255 - i, 2i).
void paint(ImageSurface& s) {
  // Rows go through line(), so the same picture comes out whichever way the surface stores them.
  // Pixel (4, 2) is (4 + 6) mod 7 = 3.
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) s.line(y)[x] = static_cast<uint8_t>((x + 3 * y) % 7);
  // Pixels use only entries 0 to 6, but all 256 are set so that palette copies can be compared in
  // full. The casts keep the low byte: entry 200 gets blue 400 - 256 = 144.
  for (int i = 0; i < 256; ++i)
    s.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(2 * i));
}

TEST(ImageSurfaceTest, StrideRoundsRowsUpToFourBytes) {
  struct Case {
    int32_t width;
    int bits;
    int32_t stride;
  };
  // The stride is width * bits / 8 rounded up to a multiple of 4: 5 pixels of 24 bits take 15
  // bytes and get 16, 3 of 16 bits take 6 and get 8. Widths 4 and 256 at 8 bits already fit and
  // must not grow.
  const Case cases[] = {{1, 8, 4},  {3, 8, 4},  {4, 8, 4},  {5, 8, 8},   {256, 8, 256},
                        {1, 24, 4}, {3, 24, 12}, {5, 24, 16}, {1, 16, 4}, {3, 16, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(ImageSurface::strideFor(c.width, c.bits), c.stride) << c.width << "x" << c.bits;
    ImageSurface s;
    ASSERT_TRUE(s.create(c.width, 2, c.bits));
    EXPECT_EQ(s.stride(), c.stride);
  }
}

TEST(ImageSurfaceTest, EightBitWindowedSurfaceIsAPackedBitmapWithGreyRamp) {
  ImageSurface s;
  ASSERT_TRUE(s.create(5, 3, 8));
  // Three rows at stride 8, plus 1064 = 40 header bytes + 256 colour table entries of 4 bytes.
  ASSERT_EQ(s.block().size(), 3u * 8 + 1064);
  const uint8_t* h = s.header();
  ASSERT_EQ(h, s.block().data());
  EXPECT_EQ(load32(h + 0), 40u);
  EXPECT_EQ(load32(h + 4), 5u);
  EXPECT_EQ(load32(h + 8), 3u);  // positive: bottom-up
  EXPECT_EQ(load16(h + 12), 1u);
  EXPECT_EQ(load16(h + 14), 8u);
  EXPECT_EQ(load32(h + 16), 0u);
  // The image size counts the fill bytes too: 3 * 8, not 3 * 5.
  EXPECT_EQ(load32(h + 20), 24u);
  EXPECT_EQ(load32(h + 24), 0u);
  EXPECT_EQ(load32(h + 28), 0u);
  EXPECT_EQ(load32(h + 32), 256u);
  EXPECT_EQ(load32(h + 36), 256u);
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = h + 40 + 4 * i;
    EXPECT_EQ(e[0], i);
    EXPECT_EQ(e[1], i);
    EXPECT_EQ(e[2], i);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(s.getPaletteEntry(i), bgr(i, i, i));
  }
  EXPECT_EQ(s.bits(), h + 1064);
  for (std::size_t i = 1064; i < s.block().size(); ++i) ASSERT_EQ(s.block()[i], 0);
  // The first stored row is the bottom line.
  EXPECT_EQ(s.line(2), s.bits());
  EXPECT_EQ(s.line(0), s.bits() + 2 * 8);
  EXPECT_EQ(s.line(3), nullptr);
  EXPECT_EQ(s.line(-1), nullptr);
  EXPECT_FALSE(s.isDirectDraw());
  EXPECT_EQ(s.palette(), nullptr);
  EXPECT_TRUE(s.lock());
  EXPECT_TRUE(s.unlock());

  // The record carries the surface's own pointers, so it describes this memory and not a copy.
  // ddSurface and palette stay empty for a windowed surface; for a top-down one it is `dib` and
  // `header` that do.
  const SurfaceRecord r = s.record();
  EXPECT_EQ(r.dib, reinterpret_cast<uintptr_t>(h));
  EXPECT_EQ(r.header, h);
  EXPECT_EQ(r.ddSurface, 0u);
  EXPECT_EQ(r.palette, nullptr);
  EXPECT_EQ(r.bits, s.bits());
  EXPECT_EQ(r.width, 5);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.stride, 8);
}

TEST(ImageSurfaceTest, ColourSurfacesKeepPixelsRightBehindTheHeader) {
  for (const int bits : {16, 24}) {
    ImageSurface s;
    ASSERT_TRUE(s.create(3, 2, bits));
    const int32_t stride = bits == 24 ? 12 : 8;
    // The block has the same 1064 extra bytes as an 8-bit one, yet the pixels begin at 40. At 24
    // bits that makes 24 + 1064 = 1088 bytes, with pixels in 40 to 63 and 1024 zero bytes behind
    // them.
    EXPECT_EQ(s.block().size(), 2u * stride + 1064);
    EXPECT_EQ(s.bits(), s.header() + 40);
    EXPECT_EQ(load16(s.header() + 14), static_cast<uint32_t>(bits));
    EXPECT_EQ(load32(s.header() + 20), 2u * stride);
    EXPECT_EQ(load32(s.header() + 32), 0u) << "no colour table in front of the pixels";
    // There is no colour table to write into: the pixels stay untouched.
    EXPECT_FALSE(s.setPaletteEntry(0, 1, 2, 3));
    EXPECT_FALSE(s.getPaletteEntry(0).has_value());
    for (std::size_t i = 40; i < s.block().size(); ++i) ASSERT_EQ(s.block()[i], 0);
  }
}

TEST(ImageSurfaceTest, TopDownSurfaceHasItsOwnPaletteAndNoHeader) {
  ImageSurface s;
  ASSERT_TRUE(s.create(6, 4, 8, SurfaceKind::TopDown));
  EXPECT_TRUE(s.isDirectDraw());
  EXPECT_EQ(s.header(), nullptr);
  EXPECT_TRUE(s.block().empty());
  EXPECT_EQ(s.stride(), 8);
  EXPECT_EQ(s.line(0), s.bits());
  EXPECT_EQ(s.line(3), s.bits() + 3 * 8);
  // x runs to the stride of 8, not the width of 6, so the two fill bytes of each row are checked
  // as well.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(s.line(y)[x], 0);

  const LogicalPalette* p = s.palette();
  ASSERT_NE(p, nullptr);
  const uint8_t* rec = p->record();
  EXPECT_EQ(load16(rec), 0x300u);
  EXPECT_EQ(load16(rec + 2), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(rec[4 + 4 * i], i);
    EXPECT_EQ(rec[5 + 4 * i], i);
    EXPECT_EQ(rec[6 + 4 * i], i);
    EXPECT_EQ(rec[7 + 4 * i], 1);
  }

  const SurfaceRecord r = s.record();
  EXPECT_EQ(r.dib, 0u);
  EXPECT_EQ(r.header, nullptr);
  EXPECT_NE(r.ddSurface, 0u);
  EXPECT_EQ(r.palette, rec);
  EXPECT_EQ(r.bits, s.bits());
  EXPECT_EQ(r.stride, 8);

  s.destroy();
  EXPECT_TRUE(s.isEmpty());
  EXPECT_FALSE(s.isDirectDraw());
  EXPECT_EQ(s.palette(), nullptr);
  EXPECT_FALSE(s.lock());
  const SurfaceRecord empty = s.record();
  EXPECT_EQ(empty.bits, nullptr);
  EXPECT_EQ(empty.palette, nullptr);
  EXPECT_EQ(empty.width, 0);
}

TEST(ImageSurfaceTest, RefusesBadSizesAndDepthsAndIsLeftEmpty) {
  struct Case {
    int32_t width;
    int32_t height;
    int bits;
  };
  const Case cases[] = {
      {0, 1, 8},     {1, 0, 8},      {-4, 4, 8},          {4, -4, 8},  {16385, 1, 8}, {1, 16385, 8},
      {4, 4, 12},    {4, 4, 32},     {4, 4, 0},
      {16384, 16384, 8},  // 256 MiB of pixels plus the header: one block too large
      {16384, 16384, 24},
  };
  for (const Case& c : cases) {
    for (const SurfaceKind kind : {SurfaceKind::Windowed, SurfaceKind::TopDown}) {
      ImageSurface s;
      // A good surface comes first, so that the refusal is seen to clear it: a failed create()
      // leaves the surface empty and does not keep the old picture. adoptPackedBitmap() differs
      // here and keeps it.
      ASSERT_TRUE(s.create(2, 2, 8, kind));
      EXPECT_FALSE(s.create(c.width, c.height, c.bits, kind)) << c.width << "x" << c.height << "x" << c.bits;
      EXPECT_TRUE(s.isEmpty());
      EXPECT_EQ(s.width(), 0);
      EXPECT_EQ(s.header(), nullptr);
      EXPECT_EQ(s.palette(), nullptr);
    }
  }
}

TEST(ImageSurfaceTest, PaletteGoesToTheColourTableOrThePaletteObject) {
  ImageSurface windowed;
  ASSERT_TRUE(windowed.create(4, 4, 8));
  ImageSurface topDown;
  ASSERT_TRUE(topDown.create(4, 4, 8, SurfaceKind::TopDown));

  // Input is red, green, blue and an ignored byte. The colour table stores blue first and 0 as its
  // fourth byte, while the palette object keeps its flag of 1, so 0xEE must turn up in neither.
  // Each channel has its own formula, which makes swapped channels visible.
  std::vector<uint8_t> rgbx(1024);
  for (int i = 0; i < 256; ++i) {
    rgbx[4 * i] = static_cast<uint8_t>(i);
    rgbx[4 * i + 1] = static_cast<uint8_t>(i ^ 0x5A);
    rgbx[4 * i + 2] = static_cast<uint8_t>(255 - i);
    rgbx[4 * i + 3] = 0xEE;  // ignored
  }
  ASSERT_TRUE(windowed.setPalette(rgbx));
  ASSERT_TRUE(topDown.setPalette(rgbx));
  for (int i = 0; i < 256; ++i) {
    const uint32_t expected = bgr(rgbx[4 * i], rgbx[4 * i + 1], rgbx[4 * i + 2]);
    EXPECT_EQ(windowed.getPaletteEntry(i), expected);
    EXPECT_EQ(topDown.getPaletteEntry(i), expected);
    const uint8_t* e = windowed.header() + 40 + 4 * i;
    EXPECT_EQ(e[0], rgbx[4 * i + 2]);
    EXPECT_EQ(e[1], rgbx[4 * i + 1]);
    EXPECT_EQ(e[2], rgbx[4 * i]);
    EXPECT_EQ(e[3], 0);
    const PaletteEntry& pe = topDown.palette()->entries[i];
    EXPECT_EQ(pe.red, rgbx[4 * i]);
    EXPECT_EQ(pe.green, rgbx[4 * i + 1]);
    EXPECT_EQ(pe.blue, rgbx[4 * i + 2]);
    EXPECT_EQ(pe.flags, 1) << "the flag byte stays";
  }
  uint8_t out[3];
  // getEntry writes blue, green, red, so entry 7 reads 248, 93, 7. copyEntries below gives red
  // first and includes the flag byte.
  ASSERT_TRUE(topDown.palette()->getEntry(7, out));
  EXPECT_EQ(out[0], 255 - 7);
  EXPECT_EQ(out[1], 7 ^ 0x5A);
  EXPECT_EQ(out[2], 7);
  std::vector<uint8_t> copied(1024);
  ASSERT_TRUE(topDown.palette()->copyEntries(copied));
  EXPECT_EQ(copied[4 * 9], 9);
  EXPECT_EQ(copied[4 * 9 + 3], 1);

  for (ImageSurface* s : {&windowed, &topDown}) {
    EXPECT_FALSE(s->setPaletteEntry(256, 1, 2, 3));
    EXPECT_FALSE(s->setPaletteEntry(-1, 1, 2, 3));
    EXPECT_FALSE(s->getPaletteEntry(256).has_value());
    EXPECT_FALSE(s->setPalette(std::span<const uint8_t>(rgbx).first(1020)));
  }
  // Pixels are never touched by palette writes.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(windowed.line(y)[x], 0);

  ImageSurface empty;
  EXPECT_FALSE(empty.getPaletteEntry(0).has_value());
  EXPECT_FALSE(empty.setPaletteEntry(0, 1, 2, 3));
}

TEST(ImageSurfaceTest, CopyFromCopiesPictureAndPaletteAcrossKindsAndSizes) {
  ImageSurface source;
  ASSERT_TRUE(source.create(7, 5, 8));
  paint(source);

  struct Case {
    const char* name;
    int32_t width;  // 0: start empty
    int32_t height;
    int bits;
    SurfaceKind kind;
  };
  // copyFrom gives the target the source's size and depth whatever it held before, but the kind
  // stays: a top-down target is still top-down, as checked further down.
  const Case cases[] = {
      {"empty", 0, 0, 8, SurfaceKind::Windowed},
      {"same size", 7, 5, 8, SurfaceKind::Windowed},
      {"other size", 3, 9, 8, SurfaceKind::Windowed},
      {"colour surface", 7, 5, 24, SurfaceKind::Windowed},
      {"top-down", 7, 5, 8, SurfaceKind::TopDown},
  };
  for (const Case& c : cases) {
    ImageSurface target;
    if (c.width != 0) {
      ASSERT_TRUE(target.create(c.width, c.height, c.bits, c.kind));
    }
    ASSERT_TRUE(target.copyFrom(source)) << c.name;
    EXPECT_EQ(target.width(), 7) << c.name;
    EXPECT_EQ(target.height(), 5) << c.name;
    EXPECT_EQ(target.bitsPerPixel(), 8) << c.name;
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(target.line(y), source.line(y), 7), 0) << c.name << y;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(target.getPaletteEntry(i), source.getPaletteEntry(i)) << c.name << i;
  }

  // And back from a top-down surface into a windowed one: the picture stays the right way up.
  ImageSurface topDown;
  ASSERT_TRUE(topDown.create(7, 5, 8, SurfaceKind::TopDown));
  ASSERT_TRUE(topDown.copyFrom(source));
  EXPECT_TRUE(topDown.isDirectDraw());
  ImageSurface back;
  ASSERT_TRUE(back.create(7, 5, 8));
  ASSERT_TRUE(back.copyFrom(topDown));
  // Whole blocks are compared, so header, colour table, row order and fill bytes must all match
  // after the trip through the top-down copy.
  EXPECT_TRUE(std::equal(back.block().begin(), back.block().end(), source.block().begin(), source.block().end()));

  ImageSurface colour;
  ASSERT_TRUE(colour.create(7, 5, 24));
  ImageSurface target;
  EXPECT_FALSE(target.copyFrom(colour));
  EXPECT_FALSE(target.copyFrom(ImageSurface()));
}

TEST(ImageSurfaceTest, IsUniformSamplesThenChecksEveryPixelByte) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int bits;
    int64_t changed;  // pixel memory offset made different, or -1
    uint8_t fill;
    bool expected;
  };
  // Samples lie 307 bytes apart in pixel memory, so 1024 bytes are sampled at 0, 307, 614 and 921.
  // A surface of 304 bytes has no second sample and counts as not uniform, and so does a single
  // pixel with its 4 bytes. Changes at 5 and 1023 miss the samples and are found only by the full
  // check.
  const Case cases[] = {
      {"1x1: one step of 307 reaches the end", 1, 1, 8, -1, 0, false},
      {"76x4 = 304 bytes", 76, 4, 8, -1, 0, false},
      {"32x32 zero", 32, 32, 8, -1, 0, true},
      {"32x32 filled", 32, 32, 8, -1, 9, true},
      {"difference on the 307 grid", 32, 32, 8, 614, 0, false},
      {"difference off the grid", 32, 32, 8, 5, 0, false},
      {"last byte differs", 32, 32, 8, 1023, 0, false},
      {"fill bytes at row ends are not pixels", 30, 20, 8, -1, 7, true},
      {"24-bit", 20, 20, 24, 61, 0, false},
      {"24-bit uniform", 20, 20, 24, -1, 3, true},
  };
  for (const Case& c : cases) {
    for (const SurfaceKind kind : {SurfaceKind::Windowed, SurfaceKind::TopDown}) {
      ImageSurface s;
      ASSERT_TRUE(s.create(c.width, c.height, c.bits, kind));
      // Only the pixel bytes of a row are filled. At width 30 the stride is 32, so two bytes per
      // row stay 0 beside the sevens and must not spoil the answer.
      const int32_t rowBytes = c.width * c.bits / 8;
      for (int32_t y = 0; y < c.height; ++y) std::memset(s.line(y), c.fill, static_cast<std::size_t>(rowBytes));
      // The offset counts in memory order, so offset 5 lies in the bottom line of a windowed
      // surface but in the top line of a top-down one; the answer has to be the same.
      if (c.changed >= 0) s.bits()[c.changed] ^= 1;
      EXPECT_EQ(s.isUniform(), c.expected) << c.name;
    }
  }
  // The 307-byte case: its only sampled byte past the first is a fill byte.
  ImageSurface s;
  ASSERT_TRUE(s.create(307, 1, 8));
  EXPECT_EQ(s.stride(), 308);
  EXPECT_TRUE(s.isUniform()) << "308 bytes: the sample at 307 is a fill byte, every pixel is 0";
  EXPECT_FALSE(ImageSurface().isUniform());
}

TEST(ImageSurfaceTest, CrossFadeBlendsThroughBothPalettes) {
  // A 3 x 2 pair: A's pixel (x, y) = x + 3y with entry i = (40i, 10i, 250 − 20i); B's pixel is
  // 5 − (x + 3y) with entry i = (200, 30i, 7).
  const auto makePair = [](ImageSurface& a, ImageSurface& b, SurfaceKind kind) {
    ASSERT_TRUE(a.create(3, 2, 8, kind));
    ASSERT_TRUE(b.create(3, 2, 8, SurfaceKind::Windowed));
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        a.line(y)[x] = static_cast<uint8_t>(x + 3 * y);
        b.line(y)[x] = static_cast<uint8_t>(5 - (x + 3 * y));
      }
    for (int i = 0; i < 6; ++i) {
      a.setPaletteEntry(i, static_cast<uint8_t>(40 * i), static_cast<uint8_t>(10 * i), static_cast<uint8_t>(250 - 20 * i));
      b.setPaletteEntry(i, 200, static_cast<uint8_t>(30 * i), 7);
    }
  };
  struct Case {
    int weight;
    int effective;
  };
  // The weight is A's share out of 256: 256 shows A alone, 0 shows B alone, and values outside
  // that range are clamped.
  const Case weights[] = {{256, 256}, {0, 0}, {128, 128}, {77, 77}, {300, 256}, {-5, 0}};
  for (const int bits : {24, 16}) {
    for (const SurfaceKind kind : {SurfaceKind::Windowed, SurfaceKind::TopDown}) {
      ImageSurface a;
      ImageSurface b;
      makePair(a, b, kind);
      ImageSurface d;
      ASSERT_TRUE(d.create(3, 2, bits, kind));
      for (const Case& w : weights) {
        ASSERT_TRUE(d.crossFade(a, b, w.weight));
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 3; ++x) {
            const int ia = x + 3 * y;
            const int ib = 5 - ia;
            const int wa = w.effective;
            // Both colours are weighted before a single division by 256, which rounds down. At
            // weight 128, pixel (1, 0) mixes A's entry 1 with B's entry 4: red (128 * 40 + 128 *
            // 200) / 256 = 120, green 65, and blue 118 from 118.5.
            const int r = (wa * 40 * ia + (256 - wa) * 200) / 256;
            const int g = (wa * 10 * ia + (256 - wa) * 30 * ib) / 256;
            const int bl = (wa * (250 - 20 * ia) + (256 - wa) * 7) / 256;
            const uint8_t* px = d.line(y) + x * (bits / 8);
            if (bits == 24) {
              EXPECT_EQ(px[0], bl);
              EXPECT_EQ(px[1], g);
              EXPECT_EQ(px[2], r);
            } else {
              // 16-bit pixels keep 5, 6 and 5 bits with red on top: 120, 65, 118 become 15, 16, 14
              // and are stored as 31246.
              EXPECT_EQ(load16(px), static_cast<uint32_t>((r / 8) << 11 | (g / 4) << 5 | bl / 8))
                  << "weight " << w.weight << " at " << x << "," << y;
            }
          }
      }
    }
  }
}

TEST(ImageSurfaceTest, CrossFadeAndConvertRefuseMismatchedSurfaces) {
  ImageSurface a;
  ASSERT_TRUE(a.create(4, 4, 8));
  ImageSurface small;
  ASSERT_TRUE(small.create(4, 3, 8));
  ImageSurface colour;
  ASSERT_TRUE(colour.create(4, 4, 24));
  ImageSurface d;
  ASSERT_TRUE(d.create(4, 4, 24));
  d.bits()[0] = 0x42;
  // The wrong height is tried in either place, since checking only one source against the
  // destination would let the other be read past its end.
  EXPECT_FALSE(d.crossFade(a, small, 100));
  EXPECT_FALSE(d.crossFade(small, a, 100));
  EXPECT_FALSE(d.crossFade(a, colour, 100));
  EXPECT_FALSE(d.convertFrom(small));
  EXPECT_FALSE(d.convertFrom(ImageSurface()));
  EXPECT_EQ(d.bits()[0], 0x42) << "nothing happens on refusal";
  ImageSurface eight;
  ASSERT_TRUE(eight.create(4, 4, 8));
  EXPECT_FALSE(eight.crossFade(a, a, 100)) << "the destination must be a colour surface";
  EXPECT_FALSE(eight.convertFrom(a));
}

TEST(ImageSurfaceTest, ConvertFromWritesTheSourceColoursTheRightWayUp) {
  ImageSurface source;
  ASSERT_TRUE(source.create(5, 3, 8));
  paint(source);
  for (const int bits : {24, 16}) {
    for (const SurfaceKind kind : {SurfaceKind::Windowed, SurfaceKind::TopDown}) {
      ImageSurface d;
      ASSERT_TRUE(d.create(5, 3, bits, kind));
      ASSERT_TRUE(d.convertFrom(source));
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
          // Indices stay in 0 to 6, and pixel (0, 0) is 0 while (0, 2) is 6, so an upside-down
          // result fails. Index 6 becomes the bytes 12, 249, 6 at 24 bits and 62 << 5 | 1 = 1985
          // at 16 bits.
          const int i = source.line(y)[x];
          const int r = i;
          const int g = 255 - i;
          const int b = (2 * i) & 255;
          const uint8_t* px = d.line(y) + x * (bits / 8);
          if (bits == 24) {
            EXPECT_EQ(px[0], b);
            EXPECT_EQ(px[1], g);
            EXPECT_EQ(px[2], r);
          } else {
            EXPECT_EQ(load16(px), static_cast<uint32_t>((r / 8) << 11 | (g / 4) << 5 | b / 8));
          }
        }
    }
  }
}

TEST(ImageSurfaceTest, PackedBitmapOfEitherKindIsTheWindowedBlock) {
  ImageSurface windowed;
  ASSERT_TRUE(windowed.create(7, 5, 8));
  paint(windowed);
  const std::vector<uint8_t> fromWindowed = windowed.toPackedBitmap();
  EXPECT_TRUE(std::equal(fromWindowed.begin(), fromWindowed.end(), windowed.block().begin(), windowed.block().end()));

  ImageSurface topDown;
  ASSERT_TRUE(topDown.create(7, 5, 8, SurfaceKind::TopDown));
  ASSERT_TRUE(topDown.copyFrom(windowed));
  const std::vector<uint8_t> fromTopDown = topDown.toPackedBitmap();
  // A top-down surface has no block to copy, so one must be built: 1064 bytes of header and table
  // plus five rows of 8, turned bottom-up.
  ASSERT_EQ(fromTopDown.size(), 1064u + 5 * 8);
  EXPECT_EQ(fromTopDown, fromWindowed) << "same header, colour table, bottom-up rows and zero fill";

  ImageSurface colourTopDown;
  ASSERT_TRUE(colourTopDown.create(7, 5, 16, SurfaceKind::TopDown));
  EXPECT_TRUE(colourTopDown.toPackedBitmap().empty());
  EXPECT_TRUE(ImageSurface().toPackedBitmap().empty());
}

// A packed 8-bit bitmap of `colours` table entries, pixel (x, y) = (x + y) mod colours.
std::vector<uint8_t> packedBitmap(int32_t width, int32_t height, uint32_t colours, uint32_t coloursUsed) {
  // Worked out here instead of by strideFor, so the input does not depend on the code under test;
  // width 5 gives 8.
  const int32_t stride = (width + 3) / 4 * 4;
  // The zero start covers the fields not set below. The image size at offset 20 stays 0, so the 24
  // that the adopting test finds there was worked out by the surface.
  std::vector<uint8_t> b(40 + 4 * colours + static_cast<std::size_t>(stride * height), 0);
  const auto put32 = [&](std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  b[12] = 1;
  b[14] = 8;
  // Separate from `colours`, because 0 in this field stands for the full 256 entries of an 8-bit
  // bitmap.
  put32(32, coloursUsed);
  for (uint32_t i = 0; i < colours; ++i) {
    b[40 + 4 * i] = static_cast<uint8_t>(10 * i);
    b[41 + 4 * i] = static_cast<uint8_t>(20 * i);
    b[42 + 4 * i] = static_cast<uint8_t>(30 * i);
  }
  uint8_t* pixels = b.data() + 40 + 4 * colours;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels[(height - 1 - y) * stride + x] = static_cast<uint8_t>((x + y) % colours);
  return b;
}

TEST(ImageSurfaceTest, AdoptsPackedBitmapsIntoTheStandardLayout) {
  struct Case {
    uint32_t colours;
    uint32_t coloursUsed;
  };
  // A short colour table is widened to 256 entries and the pixels move with it: 16 colours put
  // them at 40 + 64 = 104 in the input but at 1064 in the surface. Entries beyond the input's own
  // read as black.
  for (const Case c : {Case{16, 16}, Case{256, 0}, Case{256, 256}, Case{1, 1}}) {
    ImageSurface s;
    ASSERT_TRUE(s.adoptPackedBitmap(packedBitmap(5, 3, c.colours, c.coloursUsed))) << c.colours;
    EXPECT_EQ(s.width(), 5);
    EXPECT_EQ(s.height(), 3);
    EXPECT_EQ(s.stride(), 8);
    EXPECT_FALSE(s.isDirectDraw());
    ASSERT_EQ(s.block().size(), 1064u + 3 * 8);
    EXPECT_EQ(s.bits(), s.header() + 1064);
    EXPECT_EQ(load32(s.header() + 32), 256u);
    EXPECT_EQ(load32(s.header() + 20), 24u);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(s.line(y)[x], (x + y) % c.colours);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t expected = i < c.colours ? bgr(static_cast<uint8_t>(30 * i), static_cast<uint8_t>(20 * i),
                                                    static_cast<uint8_t>(10 * i))
                                              : 0;
      EXPECT_EQ(s.getPaletteEntry(static_cast<int>(i)), expected);
    }
  }

  ImageSurface kept;
  ASSERT_TRUE(kept.create(2, 2, 8));
  std::vector<uint8_t> truncated = packedBitmap(5, 3, 16, 16);
  // The bad inputs are a good bitmap with one thing changed each; this one has 127 of its 128
  // bytes.
  truncated.pop_back();
  std::vector<uint8_t> deep = packedBitmap(5, 3, 16, 16);
  deep[14] = 24;
  std::vector<uint8_t> compressed = packedBitmap(5, 3, 16, 16);
  compressed[16] = 1;
  std::vector<uint8_t> tooManyColours = packedBitmap(5, 3, 16, 16);
  tooManyColours[33] = 1;  // 16 + 256 colours
  std::vector<uint8_t> topDownRows = packedBitmap(5, 3, 16, 16);
  for (int k = 8; k < 12; ++k) topDownRows[k] = 0xFF;  // height -1
  for (std::vector<uint8_t>* bad : {&truncated, &deep, &compressed, &tooManyColours, &topDownRows}) {
    EXPECT_FALSE(kept.adoptPackedBitmap(*bad));
    EXPECT_EQ(kept.width(), 2) << "a refused bitmap leaves the surface as it was";
  }
  EXPECT_FALSE(kept.adoptPackedBitmap({}));
}

}  // namespace
}  // namespace zarno::surface
