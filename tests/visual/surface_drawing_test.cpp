/*
 * Draws small pictures with known pixels into a canvas in memory and compares the colours that
 * arrive. tileLayout turns a target rectangle and a tile size into a Tiling, and drawSurface
 * paints that through a FrameTarget, which says where the frame lands on the canvas. The early
 * tests check a few positions worked out by hand; the table-driven one checks the whole canvas
 * against expectedPixel and then wants the same result from several bands. The rest covers band
 * counts, filled rectangles and empty input.
 */
#include "visual/surface_drawing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codegen/band_pool.h"
#include "surface/image_surface.h"

namespace zarno::visual {
namespace {

using surface::ImageSurface;

// A picture whose every pixel tells where it is: index = x + 16 y of a 16 × 16 grid, palette
// entry i = (i, 255 - i, 7).
std::unique_ptr<ImageSurface> gridPicture(int32_t width, int32_t height) {
  // The index repeats every 16 pixels both ways: column 255 has the index of column 15. Positions
  // chosen for a test should therefore differ modulo 16.
  auto picture = std::make_unique<ImageSurface>();
  ImageSurface& s = *picture;
  EXPECT_TRUE(s.create(width, height, 8));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) s.line(y)[x] = static_cast<uint8_t>((x % 16) + 16 * (y % 16));
  for (int i = 0; i < 256; ++i) s.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7);
  return picture;
}

// Works the colour out from gridPicture's palette formula instead of reading the palette back, so
// the two must change together. Index 1 gives 0xFF01FE07.
uint32_t colourOf(const ImageSurface& s, int32_t x, int32_t y) {
  const int i = s.line(y)[x];
  return kOpaqueBlack | static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(255 - i) << 8 | 7;
}

// Starts every pixel at 0x12345678, which no opaque colour can equal because its top byte is not
// 0xFF; a pixel that still holds it was not drawn. target() hands out a pointer into `pixels`, so
// the canvas must outlive it. By default one frame pixel is one canvas pixel.
struct Canvas {
  Canvas(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w * h), 0x12345678) {}
  FrameTarget target() { return {pixels.data(), width, width, height, {0, 0, width, height}}; }
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  int32_t width, height;
  std::vector<uint32_t> pixels;
};

TEST(SurfaceDrawing, ZoomTwoTilesA700By600WindowAndTheKaleidoscopeMirrorsOddTiles) {
  const auto pictureOwner = gridPicture(256, 256);
  const ImageSurface& picture = *pictureOwner;
  struct Case {
    int32_t x, y;       // canvas pixel
    int32_t px, py;     // picture pixel shown with the kaleidoscope
    int32_t plainX, plainY;  // and without it
  };
  // The last case, traced: x 699 is 187 pixels into the second tile, so picture column 187 / 2 =
  // 93, or 255 - 93 = 162 when mirrored. y 599 is 87 pixels in, row 43 or 212.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},         {1, 1, 0, 0, 0, 0},         {2, 0, 1, 0, 1, 0},
      {511, 511, 255, 255, 255, 255}, {512, 0, 255, 0, 0, 0},     {513, 0, 255, 0, 0, 0},
      {514, 0, 254, 0, 1, 0},     {0, 512, 0, 255, 0, 0},     {512, 512, 255, 255, 0, 0},
      {699, 599, 256 - 1 - 93, 255 - 43, 93, 43},
  };
  for (const bool kaleidoscope : {true, false}) {
    Canvas canvas(700, 600);
    const Tiling tiling = tileLayout({0, 0, 700, 600}, 512, 512, false, kaleidoscope, false);
    EXPECT_EQ(tiling.originX, 0);
    EXPECT_EQ(tiling.originY, 0);
    ASSERT_TRUE(drawSurface(picture, tiling, canvas.target()));
    for (const Case& c : cases) {
      const int32_t px = kaleidoscope ? c.px : c.plainX;
      const int32_t py = kaleidoscope ? c.py : c.plainY;
      EXPECT_EQ(canvas.at(c.x, c.y), colourOf(picture, px, py))
          << "at " << c.x << "," << c.y << (kaleidoscope ? " with" : " without") << " the kaleidoscope";
    }
  }
}

TEST(SurfaceDrawing, FullScreenCentresTheTilingOnlyWhenSomethingIsLeftOver) {
  struct Case {
    int32_t tileWidth, tileHeight, targetWidth, targetHeight;
    int32_t originX, originY;
  };
  // The origin is the start of the first tile, which may lie before the target. For 256 in 320,
  // half of the 64 left over is 32, and the tile before the centred one starts at 32 - 256 = -224.
  const Case cases[] = {
      {320, 240, 640, 480, 0, 0},        // whole tiles fit exactly: start at the corner
      {256, 256, 320, 240, -224, 0},     // across: 32 left over each side; down: no whole tile
      {512, 512, 1024, 768, 0, -384},    // down: 256 over, half 128, start 512 - 128 before
      {100, 100, 50, 50, 0, 0},          // not one whole tile
  };
  for (const Case& c : cases) {
    const Tiling t = tileLayout({0, 0, c.targetWidth, c.targetHeight}, c.tileWidth, c.tileHeight, false, true, true);
    EXPECT_EQ(t.originX, c.originX) << c.tileWidth << " in " << c.targetWidth;
    EXPECT_EQ(t.originY, c.originY) << c.tileHeight << " in " << c.targetHeight;
  }
  // Centred, the middle tile is column 1 (mirrored), and its edges meet its neighbours'.
  const auto pictureOwner = gridPicture(256, 256);
  const ImageSurface& picture = *pictureOwner;
  Canvas canvas(320, 240);
  ASSERT_TRUE(drawSurface(picture, tileLayout({0, 0, 320, 240}, 256, 256, false, true, true), canvas.target()));
  // Column 0 starts at -224, so x 31 is its last pixel, 255. Mirrored column 1 begins at x 32 with
  // 255 again and ends at x 287 with 0, and column 2 begins at x 288 with 0.
  EXPECT_EQ(canvas.at(30, 0), colourOf(picture, 254, 0));
  EXPECT_EQ(canvas.at(31, 0), colourOf(picture, 255, 0));
  EXPECT_EQ(canvas.at(32, 0), colourOf(picture, 255, 0));
  EXPECT_EQ(canvas.at(287, 0), colourOf(picture, 0, 0));
  EXPECT_EQ(canvas.at(288, 0), colourOf(picture, 0, 0));
}

TEST(SurfaceDrawing, StretchFillsTheTargetWithOneTile) {
  const auto pictureOwner = gridPicture(2, 1);
  const ImageSurface& picture = *pictureOwner;
  Canvas canvas(10, 4);
  // The kaleidoscope is on but changes nothing, since the single stretched tile has the even index
  // 0. Ten canvas columns over two picture columns make five each, hence x / 5.
  ASSERT_TRUE(drawSurface(picture, tileLayout({0, 0, 10, 4}, 2, 1, true, true, false), canvas.target()));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(canvas.at(x, y), colourOf(picture, x / 5, 0)) << x << "," << y;
  }
}

TEST(SurfaceDrawing, AFrameScaledToALargerOutputKeepsItsPixelsAndLeavesTheRestAlone) {
  const auto pictureOwner = gridPicture(4, 3);
  const ImageSurface& picture = *pictureOwner;
  Canvas canvas(12, 10);
  FrameTarget target = canvas.target();
  target.frameWidth = 4;
  target.frameHeight = 3;
  target.output = {0, 2, 12, 8};  // 3 × 2 canvas pixels per frame pixel, bars above and below
  ASSERT_TRUE(drawSurface(picture, tileLayout({0, 0, 4, 3}, 4, 3, false, false, true), target));
  EXPECT_EQ(canvas.at(0, 2), colourOf(picture, 0, 0));
  EXPECT_EQ(canvas.at(11, 7), colourOf(picture, 3, 2));
  // Canvas (5, 4) falls in frame column 5 / 3 = 1 and, after the 2 rows of the upper bar, in row
  // (4 - 2) / 2 = 1.
  EXPECT_EQ(canvas.at(5, 4), colourOf(picture, 1, 1));
  EXPECT_EQ(canvas.at(0, 1), 0x12345678u);
  // Drawing leaves the bars as they were, so blacking them out is a call of its own, and it must
  // not touch the output rectangle.
  fillOutsideOutput(target, 12, 10, kOpaqueBlack);
  EXPECT_EQ(canvas.at(0, 1), kOpaqueBlack);
  EXPECT_EQ(canvas.at(11, 9), kOpaqueBlack);
  EXPECT_EQ(canvas.at(11, 7), colourOf(picture, 3, 2));
}

TEST(SurfaceDrawing, ColourSurfacesShowTheirOwnColours) {
  for (const int bits : {16, 24}) {
    ImageSurface colour;
    ASSERT_TRUE(colour.create(2, 1, bits));
    uint8_t* row = colour.line(0);
    if (bits == 24) {
      // Rows of 24 bits hold blue, green, red, so the first three bytes come out as 0xFF302010.
      const uint8_t bgr[] = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x80};
      std::copy(std::begin(bgr), std::end(bgr), row);
    } else {
      // The low byte comes first, so this is 0xF800, with all five red bits set. It must widen to
      // a full 0xFF, not to 0xF8.
      row[0] = 0x00, row[1] = 0xF8;  // pure red
      row[2] = 0x1F, row[3] = 0x00;  // pure blue
    }
    Canvas canvas(2, 1);
    ASSERT_TRUE(drawSurface(colour, tileLayout({0, 0, 2, 1}, 2, 1, false, false, false), canvas.target()));
    if (bits == 24) {
      EXPECT_EQ(canvas.at(0, 0), 0xFF302010u);
      EXPECT_EQ(canvas.at(1, 0), 0xFF8000FFu);
    } else {
      EXPECT_EQ(canvas.at(0, 0), 0xFFFF0000u);
      EXPECT_EQ(canvas.at(1, 0), 0xFF0000FFu);
    }
  }
}

TEST(SurfaceDrawing, A565ViewOfAPalettedPictureEqualsItsConvertedCopy) {
  const auto pictureOwner = gridPicture(16, 16);
  const ImageSurface& picture = *pictureOwner;
  ImageSurface converted;
  ASSERT_TRUE(converted.create(16, 16, 16));
  ASSERT_TRUE(converted.convertFrom(picture));
  Canvas direct(32, 32), copy(32, 32);
  const Tiling tiling = tileLayout({0, 0, 32, 32}, 16, 16, false, true, true);
  // The final `true` reduces the palette's colours to 565 while drawing. Both ways must drop and
  // refill the low bits alike, or the canvases differ.
  ASSERT_TRUE(drawSurface(picture, tiling, direct.target(), true));
  ASSERT_TRUE(drawSurface(converted, tiling, copy.target()));
  EXPECT_EQ(direct.pixels, copy.pixels);
}

// What a canvas pixel shows, worked out for that pixel alone from the tiling's definition: the
// frame position it shows, that position's tile and place in the tile, mirrored in odd tiles,
// scaled to the picture. `fallback` where the pixel is outside the target.
uint32_t expectedPixel(const ImageSurface& s, const Tiling& t, const FrameTarget& target, int32_t ox, int32_t oy,
                       bool as565, uint32_t fallback) {
  // From here on everything is in frame pixels. The caller asks only about canvas pixels inside
  // the output rectangle.
  const int32_t fx = frameColumn(target, ox), fy = frameRow(target, oy);
  if (fx < t.target.left || fx >= t.target.right || fy < t.target.top || fy >= t.target.bottom) return fallback;
  const auto place = [&](int32_t f, int32_t origin, int32_t tile, int32_t index, int32_t size) {
    // One axis at a time. With a 37-wide picture in 74-wide tiles from origin 0, frame column 80
    // is in tile 1 at local 6; mirrored that is 73 - 6 = 67, and 67 * 37 / 74 gives picture column
    // 33.
    int32_t local = f - origin - index * tile;
    // Testing for != 0 also catches odd tiles with a negative index, as -1 % 2 is -1 in C++.
    if (t.kaleidoscope && index % 2 != 0) local = tile - 1 - local;
    return static_cast<int32_t>(int64_t{local} * size / tile);
  };
  const int32_t px = place(fx, t.originX, t.tileWidth, t.columnOf(fx), s.width());
  const int32_t py = place(fy, t.originY, t.tileHeight, t.rowOf(fy), s.height());
  const uint8_t* p = s.line(py);
  uint32_t r = 0, g = 0, b = 0;
  if (s.bitsPerPixel() == 8) {
    const uint32_t e = *s.getPaletteEntry(p[px]);
    r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF;
    if (!as565) return kOpaqueBlack | r << 16 | g << 8 | b;
    // Keeps 5, 6 and 5 bits and copies the top bits into the emptied low ones, so the ends of the
    // range survive: 0xFF becomes 0xF8 | 0x07 = 0xFF, and 0 stays 0.
    r &= 0xF8, g &= 0xFC, b &= 0xF8;
    return kOpaqueBlack | (r | r >> 5) << 16 | (g | g >> 6) << 8 | (b | b >> 5);
  }
  if (s.bitsPerPixel() == 24) return kOpaqueBlack | uint32_t{p[3 * px + 2]} << 16 | uint32_t{p[3 * px + 1]} << 8 | p[3 * px];
  const uint32_t v = p[2 * px] | p[2 * px + 1] << 8;
  r = (v >> 11) << 3, g = ((v >> 5) & 0x3F) << 2, b = (v & 0x1F) << 3;
  return kOpaqueBlack | (r | r >> 5) << 16 | (g | g >> 6) << 8 | (b | b >> 5);
}

// A picture of w × h in `bits` whose pixels all differ from their neighbours.
std::unique_ptr<ImageSurface> noisyPicture(int32_t w, int32_t h, int bits) {
  // The pattern is computed, not random, so a failure repeats exactly. It is laid down byte by
  // byte, which lets one formula serve all three depths.
  auto picture = std::make_unique<ImageSurface>();
  EXPECT_TRUE(picture->create(w, h, bits));
  const int bytes = bits / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w * bytes; ++x) picture->line(y)[x] = static_cast<uint8_t>(x * 37 + y * 101 + x * y);
  // Green is 255 - i, so at full depth no two indexes share a colour and a wrong index shows.
  if (bits == 8)
    for (int i = 0; i < 256; ++i)
      picture->setPaletteEntry(i, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * i));
  return picture;
}

// Every way a frame is composed (zoom, stretch, kaleidoscope, centred full screen, a frame
// scaled to a larger output with bars, a cell of the breed grid, colour surfaces), at odd sizes
// on a canvas whose rows are longer than the frame: each pixel as worked out alone, and the same
// pixels in one band of rows as in several.
TEST(SurfaceDrawing, EveryModeShowsThePixelsWorkedOutOneByOneInOneBandOrMany) {
  struct Case {
    const char* name;
    int32_t pictureWidth, pictureHeight;
    int bits;
    bool as565;
    int32_t frameWidth, frameHeight;
    Rect output;       // canvas rectangle the frame lands on
    Rect target;       // frame rectangle the picture covers
    int32_t tileWidth, tileHeight;
    bool stretch, kaleidoscope, centred;
  };
  // The sizes are chosen so that tiles get cut: at zoom 1, 203 columns hold five tiles of 37 and
  // 18 columns of a sixth. The breed cell covers only part of its frame, and the pixels around it
  // must stay untouched.
  const Case cases[] = {
      {"zoom 1", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 37, 23, false, false, false},
      {"zoom 1 kaleidoscope", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 37, 23, false, true, false},
      {"zoom 2 kaleidoscope", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 74, 46, false, true, false},
      {"zoom 3", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 111, 69, false, false, false},
      {"zoom 2 bigger than the window", 131, 97, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 262, 194, false, true, false},
      {"stretch", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 37, 23, true, true, false},
      {"stretch smaller", 251, 199, 8, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 251, 199, true, false, false},
      {"full screen centred 565", 37, 23, 8, true, 121, 91, {0, 0, 121, 91}, {0, 0, 121, 91}, 37, 23, false, true, true},
      {"full screen scaled with bars", 33, 25, 8, true, 33, 25, {11, 3, 190, 150}, {0, 0, 33, 25}, 33, 25, false, true, true},
      {"full screen zoom 2 scaled", 33, 25, 8, false, 81, 61, {7, 0, 196, 157}, {0, 0, 81, 61}, 66, 50, false, true, true},
      {"breed cell", 37, 23, 8, false, 203, 157, {0, 0, 203, 157}, {51, 40, 101, 79}, 50, 39, true, false, false},
      {"24-bit zoom 2 kaleidoscope", 37, 23, 24, false, 203, 157, {0, 0, 203, 157}, {0, 0, 203, 157}, 74, 46, false, true, false},
      {"16-bit full screen scaled", 33, 25, 16, false, 33, 25, {11, 3, 190, 150}, {0, 0, 33, 25}, 33, 25, false, true, true},
  };
  // The widest output ends at 203, the canvas at 211 and the row at 215, so anything written past
  // the end of a row lands on pixels that are checked too.
  constexpr int32_t kCanvasWidth = 211, kCanvasHeight = 161, kStride = 215;
  constexpr uint32_t kUntouched = 0x12345678;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = noisyPicture(c.pictureWidth, c.pictureHeight, c.bits);
    const Tiling tiling = tileLayout(c.target, c.tileWidth, c.tileHeight, c.stretch, c.kaleidoscope, c.centred);
    std::vector<uint32_t> oneBand;
    // One band has to come first: its result is checked pixel by pixel and kept in oneBand, the
    // yardstick for the other counts.
    for (const int bands : {1, 2, 3, 7}) {
      // Fresh for each count, so that rows a band missed cannot be hidden by those of the run
      // before.
      std::vector<uint32_t> pixels(static_cast<size_t>(kStride * kCanvasHeight), kUntouched);
      const FrameTarget target{pixels.data(), kStride, c.frameWidth, c.frameHeight, c.output};
      ASSERT_TRUE(drawSurface(*picture, tiling, target, c.as565, bands));
      if (bands == 1) {
        oneBand = pixels;
        int wrong = 0;
        for (int32_t y = 0; y < kCanvasHeight; ++y) {
          for (int32_t x = 0; x < kStride; ++x) {
            const bool onOutput = x >= c.output.left && x < c.output.right && y >= c.output.top && y < c.output.bottom;
            const uint32_t expected = onOutput && x < kCanvasWidth
                                          ? expectedPixel(*picture, tiling, target, x, y, c.as565, kUntouched)
                                          : kUntouched;
            // Names the first three wrong pixels only, but goes on counting the others for the
            // check below.
            if (pixels[static_cast<size_t>(y * kStride + x)] != expected && ++wrong <= 3)
              ADD_FAILURE() << "pixel " << x << "," << y;
          }
        }
        EXPECT_EQ(wrong, 0);
      } else {
        EXPECT_EQ(pixels, oneBand) << bands << " bands";
      }
    }
  }
}

// No more bands than processors: the count is set here, so that the answer is the same on a
// machine with two and one with sixteen.
TEST(SurfaceDrawing, LargeFramesAreSplitIntoBandsSmallOnesAreNot) {
  codegen::setProcessorCountForTesting(16);
  EXPECT_EQ(compositionBands(0), 1);
  // One unit short of two minimum shares, so a second band is not yet worth it.
  EXPECT_EQ(compositionBands(2 * kMinCompositionBandWork - 1), 1);
  EXPECT_EQ(compositionBands(int64_t{1920} * 1080 * 16), kMaxCompositionBands);
  codegen::setProcessorCountForTesting(2);
  EXPECT_EQ(compositionBands(int64_t{1920} * 1080 * 16), 2);
  // The count is shared state that outlasts this test; without this call later tests in the same
  // run would go on with two processors.
  codegen::setProcessorCountForTesting(0);
}

TEST(SurfaceDrawing, AFilledRectangleCoversTheCanvasPixelsOfItsFramePixels) {
  Canvas canvas(12, 10);
  FrameTarget target = canvas.target();
  target.frameWidth = 4;
  target.frameHeight = 3;
  target.output = {0, 2, 12, 8};  // 3 × 2 canvas pixels per frame pixel
  // Frame columns 1 and 2 become canvas x 3 to 8, and rows 1 and 2 become y 4 to 7. The rectangle
  // reaches down to row 5 of a frame with 3 rows, so it must be cut off and leave the lower bar
  // alone.
  fillFrameRect(target, {1, 1, 3, 5}, kOpaqueBlack);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x < 9 && y >= 4 && y < 8;
      EXPECT_EQ(canvas.at(x, y), inside ? kOpaqueBlack : 0x12345678u) << x << "," << y;
    }
}

TEST(SurfaceDrawing, NothingIsDrawnForAnEmptySurfaceOrTarget) {
  ImageSurface empty;
  Canvas canvas(4, 4);
  EXPECT_FALSE(drawSurface(empty, tileLayout({0, 0, 4, 4}, 4, 4, false, false, false), canvas.target()));
  const auto pictureOwner = gridPicture(4, 4);
  const ImageSurface& picture = *pictureOwner;
  // One side of zero is enough to make the target empty. The check below covers both refused
  // calls: neither may write a pixel.
  EXPECT_FALSE(drawSurface(picture, tileLayout({0, 0, 0, 4}, 4, 4, false, false, false), canvas.target()));
  EXPECT_EQ(canvas.at(0, 0), 0x12345678u);
}

}  // namespace
}  // namespace zarno::visual
