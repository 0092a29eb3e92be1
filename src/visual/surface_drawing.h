#pragma once
// Putting an image surface on the screen: the picture tiled over a target rectangle at its zoomed
// size, or stretched to fill it, with the kaleidoscope mirroring every other tile, composed
// nearest-neighbour (benes are pixel art) into a 32-bit canvas that the window then shows 1:1.
//
// Coordinates are those of a frame (the window's client area, or the full-screen mode); the
// frame lands on an output rectangle of the canvas, scaled when the two differ in size (full
// screen keeps the mode's aspect ratio on a larger screen; HiDPI windows have more device pixels).

#include <cstdint>
#include <vector>

#include "surface/image_surface.h"
#include "visual/geometry.h"

namespace zarno::visual {

// How a picture covers a target: tiles of tileWidth × tileHeight, the one of column 0 and row 0
// at (originX, originY), every tile inside or across the target drawn, clipped to it.
struct Tiling {
  Rect target;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  bool kaleidoscope = false;  // odd columns mirrored left-right, odd rows upside-down

  // The tile of frame column x (floor division from the origin), and whether it is mirrored.
  int32_t columnOf(int32_t x) const;
  int32_t rowOf(int32_t y) const;
};

// The tiling of `target` by a picture of tileWidth × tileHeight (already zoomed): with `stretch`
// one tile fills the target. With `centred` (full screen) the tiling is centred: when at least
// one whole tile fits, the tiles start half the left-over before the target's edge.
Tiling tileLayout(Rect target, int32_t tileWidth, int32_t tileHeight, bool stretch, bool kaleidoscope,
                  bool centred);

// A canvas of 32-bit pixels (0xFFRRGGBB, the layout of QImage::Format_RGB32) that shows a frame
// of frameWidth × frameHeight on its `output` rectangle.
struct FrameTarget {
  uint32_t* pixels = nullptr;
  int32_t stride = 0;  // in pixels
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  Rect output;
};

// The frame x shown at canvas column `outputX` of the target (nearest neighbour).
int32_t frameColumn(const FrameTarget& target, int32_t outputX);
int32_t frameRow(const FrameTarget& target, int32_t outputY);

// Large frames are composed in bands of rows on the machine's worker threads (those that run a
// bene's bands, idle by the time a frame is shown). The work of a frame counts a pixel looked up
// in the picture as one and a pixel copied from one already drawn (zoomed rows, repeated tiles)
// as a quarter: block copies are that much faster. A band is worth its hand-off from this much
// work on (display_benchmarks' bands table: 320 × 240 gains nothing from bands; a 640 × 480
// window at zoom 1 gains two to three times from four), and more than kMaxCompositionBands bands
// gain nothing: the copying is bound by memory, not by processors.
inline constexpr int64_t kMinCompositionBandWork = 65536;
inline constexpr int kMaxCompositionBands = 8;
// The bands a composition of `work` (as counted above) is split into: 1 below twice the minimum.
int compositionBands(int64_t work);

// Draws `surface` (8-bit through its palette, 16-bit 5-6-5 or 24-bit) with `tiling` into the
// canvas pixels whose frame position lies inside the tiling's target. False, drawing nothing,
// for an empty surface or an empty tiling. With `as565` an 8-bit surface shows the colours a
// 16-bit 5-6-5 copy of it would show (its palette cut to 5, 6 and 5 bits), without the copy.
// `bands` above 0 forces that many bands of rows (at most kMaxCompositionBands and one row
// each); 0 lets the size decide. The pixels are the same either way.
bool drawSurface(const surface::ImageSurface& surface, const Tiling& tiling, const FrameTarget& target,
                 bool as565 = false, int bands = 0);

// Fills the canvas pixels whose frame position lies inside `area` (frame coordinates).
void fillFrameRect(const FrameTarget& target, Rect area, uint32_t colour);
// Fills the whole canvas outside the output rectangle (the bars of an aspect-kept full screen).
void fillOutsideOutput(const FrameTarget& target, int32_t canvasWidth, int32_t canvasHeight, uint32_t colour);

inline constexpr uint32_t kOpaqueBlack = 0xFF000000u;

}  // namespace zarno::visual
