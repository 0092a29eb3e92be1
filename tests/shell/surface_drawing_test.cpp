/*
 * Checks how a picture is laid out and drawn onto a 32-bit canvas, with no window or host
 * involved. A typical test makes a small paletted picture, passes a target rectangle and tile size
 * to tileLayout, hands the resulting tiling to drawSurface and compares canvas pixels with the
 * colours worked out from the picture's indices. The canvas starts with a marker value, so a test
 * can also tell which pixels were left alone. Layout is in frame coordinates; scaling the frame to
 * the output rectangle is a separate step with its own test.
 */
#include "shell/surface_drawing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "surface/image_surface.h"

namespace zarno::shell {
namespace {

using surface::ImageSurface;

// A picture whose every pixel tells where it is: index = x + 16 y of a 16 × 16 grid, palette
// entry i = (i, 255 - i, 7).
std::unique_ptr<ImageSurface> gridPicture(int32_t width, int32_t height) {
  auto picture = std::make_unique<ImageSurface>();
  ImageSurface& s = *picture;
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns a pointer.
  EXPECT_TRUE(s.create(width, height, 8));
  // Pixel (17, 2) gets index 1 + 32 = 33. The largest index is 15 + 240 = 255, so it fits a byte.
  // Pixels 16 apart look alike, so expected positions in larger pictures are told apart only
  // modulo 16.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) s.line(y)[x] = static_cast<uint8_t>((x % 16) + 16 * (y % 16));
  for (int i = 0; i < 256; ++i) s.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7);
  return picture;
}

// Works the colour out from the index instead of reading the palette, so it holds only for
// gridPicture's pictures. Index 33 gives 0xFF21DE07.
uint32_t colourOf(const ImageSurface& s, int32_t x, int32_t y) {
  const int i = s.line(y)[x];
  return kOpaqueBlack | static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(255 - i) << 8 | 7;
}

// The fill value's top byte is not 0xFF, so it can't be mistaken for an opaque drawn pixel.
// target() points into the vector and is valid only while the canvas lives; its frame and output
// sizes are equal, so nothing is scaled unless a test changes them.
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
  // At zoom 2 a tile covers 512 canvas pixels. For x = 699: 699 - 512 = 187, halved 93, mirrored
  // 255 - 93 = 162. Canvas columns 511 and 512 both show picture column 255, because a mirrored
  // tile meets its neighbour at the same edge.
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
  // Tile columns start at -224, 32 and 288. Canvas x = 31 is 31 + 224 = 255 in the first; the
  // mirrored second runs from 255 at x = 32 down to 0 at x = 287, and the third starts again at 0.
  ASSERT_TRUE(drawSurface(picture, tileLayout({0, 0, 320, 240}, 256, 256, false, true, true), canvas.target()));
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
  // The kaleidoscope is on, yet nothing is mirrored, as the single tile is the first one. Each
  // picture pixel spans 10 / 2 = 5 columns and all four rows.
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
  // The tiling is laid out in the 4 × 3 frame, not in canvas pixels. Canvas (5, 4) maps back to 5
  // / 3 = 1 across and (4 - 2) / 2 = 1 down.
  ASSERT_TRUE(drawSurface(picture, tileLayout({0, 0, 4, 3}, 4, 3, false, false, true), target));
  EXPECT_EQ(canvas.at(0, 2), colourOf(picture, 0, 0));
  EXPECT_EQ(canvas.at(11, 7), colourOf(picture, 3, 2));
  EXPECT_EQ(canvas.at(5, 4), colourOf(picture, 1, 1));
  EXPECT_EQ(canvas.at(0, 1), 0x12345678u);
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
      // Bytes are in blue, green, red order, so the first pixel reads back as 0xFF302010.
      const uint8_t bgr[] = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x80};
      std::copy(std::begin(bgr), std::end(bgr), row);
    } else {
      row[0] = 0x00, row[1] = 0xF8;  // pure red
      row[2] = 0x1F, row[3] = 0x00;  // pure blue
    }
    Canvas canvas(2, 1);
    ASSERT_TRUE(drawSurface(colour, tileLayout({0, 0, 2, 1}, 2, 1, false, false, false), canvas.target()));
    if (bits == 24) {
      EXPECT_EQ(canvas.at(0, 0), 0xFF302010u);
      EXPECT_EQ(canvas.at(1, 0), 0xFF8000FFu);
    } else {
      // The full five-bit value 31 must widen to 0xFF, not just shift to 0xF8.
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
  // The last argument asks for the 5-6-5 look straight from the palette. The 16 × 16 picture holds
  // each of the 256 indices once, so comparing the whole canvases covers every palette entry, in
  // mirrored tiles too.
  ASSERT_TRUE(drawSurface(picture, tiling, direct.target(), true));
  ASSERT_TRUE(drawSurface(converted, tiling, copy.target()));
  EXPECT_EQ(direct.pixels, copy.pixels);
}

TEST(SurfaceDrawing, NothingIsDrawnForAnEmptySurfaceOrTarget) {
  ImageSurface empty;
  Canvas canvas(4, 4);
  EXPECT_FALSE(drawSurface(empty, tileLayout({0, 0, 4, 4}, 4, 4, false, false, false), canvas.target()));
  const auto pictureOwner = gridPicture(4, 4);
  const ImageSurface& picture = *pictureOwner;
  // Here the layout rectangle has no width, while the canvas itself is a normal size. Both refused
  // calls share this canvas, so the one check below serves for both.
  EXPECT_FALSE(drawSurface(picture, tileLayout({0, 0, 0, 4}, 4, 4, false, false, false), canvas.target()));
  EXPECT_EQ(canvas.at(0, 0), 0x12345678u);
}

}  // namespace
}  // namespace zarno::shell
