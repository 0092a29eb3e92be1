#pragma once
// The benes on show: the live one (the parent), the one fading out after it, and in breed mode
// twelve mutated children around it, each a renderer of its own at the source picture's size;
// and how they are composed into a frame. Kept by the core under its lock.

#include <array>
#include <cstdint>
#include <memory>

#include "render/bene_renderer.h"
#include "surface/image_surface.h"
#include "visual/breed_layout.h"
#include "visual/cross_fade.h"
#include "visual/geometry.h"
#include "visual/surface_drawing.h"

namespace zarno::visual {

// What every renderer is made for: the source picture (empty: none, 256 × 256) and the
// resolution divisor.
struct StageSource {
  const surface::ImageSurface* picture = nullptr;
  int32_t divisor = 1;
};

// A canvas a window composes a frame into, as that window describes it.
struct Canvas {
  FrameTarget target;  // the pixels, the frame's size and where it lands on them
  Size device;         // the whole canvas, in device pixels
  double scale = 1.0;  // device pixels per frame pixel of a window's picture (1 in full screen)
  bool fullScreen = false;  // the full-screen window: bars round the output, the tiling centred
  bool hasComposedFrame = false;  // the canvas still shows an earlier frame
};

// How the picture covers the canvas.
struct CompositionStyle {
  int32_t zoom = 1;
  bool stretch = false;
  bool kaleidoscope = false;
  int colourBits = 24;  // of the blend surface: 16 on a 16-bit full screen
  bool as565 = false;   // a 16-bit full screen shows the picture in 5-6-5 colour
};

class BeneStage {
 public:
  // The value of T every renderer gets at set-up.
  static constexpr int32_t kRendererT = 256;

  render::BeneRenderer* live() const { return live_.get(); }
  // The live bene's picture size; empty without one.
  Size liveSize() const;
  const render::BeneRenderer* child(int index) const { return children_[static_cast<size_t>(index)].get(); }
  const CrossFade& crossFade() const { return crossFade_; }

  // `next` (compiled) becomes the live bene, set up for `source`; the one live till now fades
  // out, or simply goes when `fade` is off (an 8-bit screen cannot show a blend). False, with no
  // live bene, when the set-up fails.
  bool present(std::unique_ptr<render::BeneRenderer> next, bool fade, const StageSource& source);
  // Sets the live bene up again (a new picture size, divisor or surface kind); one that cannot
  // be set up is dropped. False without a live bene afterwards.
  bool resetLive(const StageSource& source);
  // Every renderer goes.
  void clear();

  bool breedMode() const { return breedMode_; }
  void setBreedMode(bool on);
  void clearChildren();
  // Twelve clones of the live bene at a quarter of its resolution, mutated at `rate`, palettes
  // included, and rendered once so that every cell has a picture at once. Only in breed mode.
  void regenerateChildren(const StageSource& source, int rate, bool forceThreads);
  // Child `index` becomes the live bene at full size (the old one goes, its slot empties);
  // false when there is no such child.
  bool promoteChild(int index, const StageSource& source);

  // Breed geometry in frame coordinates: empty rectangles and -1 out of breed mode.
  Rect parentRect() const;
  Rect cellRect(int index) const;
  int cellAt(Point point) const;
  // The client area the picture wants: twice the parent's image in breed mode, else the image
  // times `zoom`. Empty without a live bene.
  Size wantedClientSize(int32_t zoom) const;

  // Bits 0 and 1 of the feature flags of every bene shown: the sound data they read.
  uint32_t soundFlags() const;

  // The frame's rendering at the pointer: the live bene, the fading one, and the children that
  // move (all with `animateAll`, else the one under the pointer). False when the live bene did
  // not render (there is none, or it is being replaced).
  bool render(Point pointer, bool forceThreads, bool animateAll);
  // Composes what is on show into `canvas`; `advance` (a frame's paint) moves the cross-fade on.
  void compose(const Canvas& canvas, const CompositionStyle& style, bool advance);

 private:
  surface::ImageSurface* blendSurfaceFor(const surface::ImageSurface& image, int colourBits);
  void composeBreed(const Canvas& canvas, const surface::ImageSurface& image);

  std::unique_ptr<render::BeneRenderer> live_;
  std::array<std::unique_ptr<render::BeneRenderer>, kChildCount> children_;
  CrossFade crossFade_;
  std::unique_ptr<surface::ImageSurface> blend_;
  bool breedMode_ = false;
};

}  // namespace zarno::visual
