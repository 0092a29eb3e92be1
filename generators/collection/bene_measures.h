#pragma once
// Rendering a bene headless and measuring what a viewer would notice: is there a picture, does
// it move, does it answer the sound and the mouse, does it flicker or crawl with noise, and how
// close does it look to another bene.

#include <cstdint>
#include <string>
#include <vector>

#include "surface/image_surface.h"

namespace zarno::collection {

// One rendered frame in colour, top row first.
struct RgbFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width × height × (red, green, blue)

  int luma(int32_t x, int32_t y) const;
};

enum class Sound { Silence, TestSound };

struct RenderRequest {
  const surface::ImageSurface* source = nullptr;
  int32_t size = 256;       // coordinate space, square
  int32_t blockSize = 2;    // image pixels are size / blockSize
  int32_t frames = 40;      // t = 0 … frames − 1
  Sound sound = Sound::Silence;
  int32_t mouseX = 128;
  int32_t mouseY = 128;
};

// Renders every frame of the request; false with the compile message when the text does not
// compile or the renderer cannot be set up.
bool renderFrames(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                  std::string& error);

// What the text of a bene uses, read from its canonical text.
struct Features {
  uint32_t builtins = 0;  // bit i: built-in function row i is called
  bool palette = false;   // has a p= statement
  bool paletteOffset = false;
  bool rgb = false;       // r=, g= or b= statements
  bool hsl = false;
  bool source = false;    // [x,y]
  bool previous = false;  // {x,y}
  bool mouse = false;     // xm or ym
  bool sound = false;     // snd, sndl, sndr, fft, vol, bass or lopass
  bool variables = false; // a user variable is declared
  bool conditional = false;
};

Features featuresOf(const std::string& canonicalText);
// The 29 built-in names in table order.
const char* builtinName(int row);
inline constexpr int kBuiltinCount = 29;

struct Measures {
  bool compiles = false;
  std::string error;
  std::string canonical;     // the text as the renderer prints it back
  int minDistinctColours = 0;  // fewest distinct colours in a sampled frame
  double entropy = 0;        // mean entropy in bits of the colour histogram (15-bit colours)
  double minLumaSpread = 0;  // smallest standard deviation of brightness in a sampled frame
  double motion = 0;         // share of pixels that change between t and t + 5, in silence
  double flicker = 0;        // share of pixels whose brightness jumps by over 64 from one frame to the next
  double roughness = 0;      // mean brightness step between neighbouring pixels, 0 … 1
  double flatness = 0;       // smaller over larger of the horizontal and vertical steps: near 0 for stripes
  double meanLuma = 0;       // mean brightness, 0 … 255
  double soundResponse = 0;  // share of pixels that differ with the test sound playing
  double mouseResponse = 0;  // share of pixels that differ between two mouse positions
  std::vector<uint8_t> thumbnail;  // colour thumbnails of two frames, for near-duplicates
  std::vector<float> shape;        // brightness thumbnails normalised to mean 0 and spread 1
  // The colour a viewer takes home: mean red, green, blue over the sampled frames, and how
  // much the colours vary.
  double meanRgb[3] = {0, 0, 0};
  double colourfulness = 0;
  Features features;

  bool moves() const;
};

// Renders the bene in silence, with the test sound and at two mouse positions and measures it.
Measures measureBene(const std::string& text, const surface::ImageSurface* source, int32_t blockSize);

// 0 (identical) … 255: mean colour difference of the thumbnails.
double thumbnailDistance(const Measures& a, const Measures& b);
// 0 … about 2: mean difference of the normalised brightness thumbnails, blind to the palette.
double shapeDistance(const Measures& a, const Measures& b);

// A stand-in for the default picture: a dusk landscape drawn in code (sky, sun, hills, water,
// grass), 256 × 256 with a brightness-sorted palette like every source picture.
bool makeStandInPicture(surface::ImageSurface& surface);
// A BMP file as the source picture.
bool loadSourcePicture(const std::string& path, surface::ImageSurface& surface);

}  // namespace zarno::collection
