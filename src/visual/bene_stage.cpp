/*
 * Holds the renderers behind the picture on show and draws them: the live bene, the one fading out
 * after a change, and the children of breed mode. present() brings in a new bene, render()
 * computes the next frame of each renderer that should move, and compose() draws the finished
 * surfaces into the canvas. compose() computes no bene itself, so render() has to run first for a
 * new frame. An empty pointer stands for a missing live bene or child throughout.
 */
#include "visual/bene_stage.h"

#include <cmath>

#include "media/source_images.h"

namespace zarno::visual {
namespace {

// A missing renderer and an empty surface both give a zero size, so the breed layout can be asked
// about unfilled slots too.
Size imageSize(const render::BeneRenderer* renderer) {
  if (renderer == nullptr) return {};
  const surface::ImageSurface& image = renderer->currentSurface();
  return image.isEmpty() ? Size{} : Size{image.width(), image.height()};
}

// Sets `renderer` up for the source at `divisor` × the source's divisor.
bool setUp(render::BeneRenderer& renderer, const StageSource& source, int32_t divisorFactor = 1) {
  // An empty picture counts as none, and the size then falls back to a square of
  // kScaledPictureSize.
  const surface::ImageSurface* picture = source.picture != nullptr && !source.picture->isEmpty() ? source.picture : nullptr;
  const int32_t width = picture != nullptr ? picture->width() : media::kScaledPictureSize;
  const int32_t height = picture != nullptr ? picture->height() : media::kScaledPictureSize;
  return renderer.initRenderer(width, height, source.divisor * divisorFactor, BeneStage::kRendererT, picture);
}

}  // namespace

Size BeneStage::liveSize() const { return imageSize(live_.get()); }

bool BeneStage::present(std::unique_ptr<render::BeneRenderer> next, bool fade, const StageSource& source) {
  // A fade still running is dropped first, so the new one starts from the bene that was live until
  // now.
  crossFade_.stop();
  if (live_ != nullptr) {
    if (fade) {
      // The fade takes over the old renderer, since it must go on rendering while it disappears.
      crossFade_.start(std::move(live_));
    } else {
      live_.reset();
    }
  }
  live_ = std::move(next);
  return resetLive(source);
}

bool BeneStage::resetLive(const StageSource& source) {
  if (live_ == nullptr) return false;
  if (!setUp(*live_, source)) {
    // A renderer that cannot be set up is dropped, so a non-null live_ has been set up and the
    // other methods need only test for null.
    live_.reset();
    return false;
  }
  return true;
}

void BeneStage::clear() {
  live_.reset();
  clearChildren();
  crossFade_.stop();
  blend_.reset();
}

void BeneStage::setBreedMode(bool on) {
  breedMode_ = on;
  // Switching on creates no children; that waits for regenerateChildren().
  if (!on) clearChildren();
}

void BeneStage::clearChildren() {
  for (auto& child : children_) child.reset();
}

void BeneStage::regenerateChildren(const StageSource& source, int rate, bool forceThreads) {
  if (!breedMode_ || live_ == nullptr) return;
  clearChildren();
  for (auto& child : children_) {
    std::unique_ptr<render::BeneRenderer> clone = live_->cloneRenderer();
    // A child that fails leaves its slot empty without stopping the others. Setting up comes
    // before mutating and rendering, at the coarser divisor for children.
    if (clone == nullptr || !setUp(*clone, source, kChildDivisorFactor)) continue;
    // Screens here are never palette-based, so children mutate their palettes too.
    clone->mutateRenderer(rate, true);
    // One frame is rendered at once, because render() may leave a child still until the pointer is
    // over it, and its cell needs a picture before that.
    clone->renderBene(0, 0, forceThreads);
    child = std::move(clone);
  }
}

bool BeneStage::promoteChild(int index, const StageSource& source) {
  if (index < 0 || index >= kChildCount || children_[static_cast<size_t>(index)] == nullptr) return false;
  // The former parent is destroyed here and the child's slot becomes empty.
  live_ = std::move(children_[static_cast<size_t>(index)]);
  // The child was set up with kChildDivisorFactor; this gives it the parent's finer divisor.
  resetLive(source);
  return true;
}

Rect BeneStage::parentRect() const {
  if (live_ == nullptr) return {};
  return breedParentRect(liveSize());
}

Rect BeneStage::cellRect(int index) const {
  if (!breedMode_ || index < 0 || index >= kChildCount) return {};
  return breedCellRect(index, imageSize(children_[static_cast<size_t>(index)].get()));
}

int BeneStage::cellAt(Point point) const {
  if (!breedMode_) return -1;
  std::array<Size, kChildCount> sizes;
  for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = imageSize(children_[i].get());
  return breedCellAt(point, sizes);
}

Size BeneStage::wantedClientSize(int32_t zoom) const {
  if (live_ == nullptr) return {};
  const Size image = liveSize();
  // Breed mode has its own layout and ignores the zoom; otherwise 320 × 240 at zoom 2 wants 640 ×
  // 480.
  if (breedMode_) return breedClientSize(image);
  return {image.width * zoom, image.height * zoom};
}

uint32_t BeneStage::soundFlags() const {
  uint32_t flags = live_ != nullptr ? live_->flags() : 0;
  for (const auto& child : children_) {
    if (child != nullptr) flags |= child->flags();
  }
  // Flags are joined over the live bene and its children and only the low two bits are kept: 1 and
  // 6 join to 7, which gives 3.
  return flags & 3u;
}

bool BeneStage::render(Point pointer, bool forceThreads, bool animateAll) {
  if (live_ == nullptr || !live_->renderBene(pointer.x, pointer.y, forceThreads)) return false;
  // The outgoing bene keeps moving during the fade instead of freezing.
  if (crossFade_.running()) crossFade_.previous()->renderBene(pointer.x, pointer.y, forceThreads);
  if (breedMode_) {
    // Only the child under the pointer moves unless all are animated; -1 matches no index, so the
    // others keep their last frame.
    const int hovered = animateAll ? -1 : cellAt(pointer);
    for (int i = 0; i < kChildCount; ++i) {
      render::BeneRenderer* child = children_[static_cast<size_t>(i)].get();
      if (child != nullptr && (animateAll || i == hovered)) child->renderBene(pointer.x, pointer.y, forceThreads);
    }
  }
  return true;
}

surface::ImageSurface* BeneStage::blendSurfaceFor(const surface::ImageSurface& image, int colourBits) {
  // The blend surface is reused from frame to frame and made anew only when the size or colour
  // depth changes. If it cannot be created the result is null, and compose() shows the live
  // picture unblended.
  if (blend_ == nullptr || blend_->width() != image.width() || blend_->height() != image.height() ||
      blend_->bitsPerPixel() != colourBits) {
    blend_ = std::make_unique<surface::ImageSurface>();
    if (!blend_->create(image.width(), image.height(), colourBits)) blend_.reset();
  }
  return blend_.get();
}

void BeneStage::composeBreed(const Canvas& canvas, const surface::ImageSurface& image) {
  // The parent stretched into the middle of a 4 × 4 grid, each child into its cell around it.
  const double scale = canvas.scale;
  // Edges are scaled rather than widths, so two rectangles that share an edge still share it after
  // rounding down: at scale 1.5 an edge at 101 becomes 151 for both.
  const auto toTarget = [scale](const Rect& r) {
    return Rect{static_cast<int32_t>(r.left * scale), static_cast<int32_t>(r.top * scale),
                static_cast<int32_t>(r.right * scale), static_cast<int32_t>(r.bottom * scale)};
  };
  const FrameTarget& target = canvas.target;
  fillFrameRect(target, {0, 0, target.frameWidth, target.frameHeight}, kOpaqueBlack);
  const Rect middle = toTarget(parentRect());
  drawSurface(image, tileLayout(middle, middle.width(), middle.height(), true, false, false), target);
  for (int i = 0; i < kChildCount; ++i) {
    const Rect cell = cellRect(i);
    // An empty cell must be skipped, because the child is used below without a null test.
    if (cell.empty()) continue;
    const Rect rect = toTarget(cell);
    drawSurface(children_[static_cast<size_t>(i)]->currentSurface(),
                tileLayout(rect, rect.width(), rect.height(), true, false, false), target);
  }
}

void BeneStage::compose(const Canvas& canvas, const CompositionStyle& style, bool advance) {
  const FrameTarget& target = canvas.target;
  if (canvas.fullScreen) fillOutsideOutput(target, canvas.device.width, canvas.device.height, kOpaqueBlack);
  const Rect client{0, 0, target.frameWidth, target.frameHeight};
  if (live_ == nullptr || live_->currentSurface().isEmpty()) {
    // Without a bene the window keeps its last picture; a new canvas starts black.
    if (!canvas.hasComposedFrame) fillFrameRect(target, client, kOpaqueBlack);
    return;
  }
  const surface::ImageSurface& image = live_->currentSurface();
  // Breed mode returns before the fade is looked at, so a running fade does not advance here.
  if (breedMode_) {
    composeBreed(canvas, image);
    return;
  }
  const surface::ImageSurface* shown = &image;
  if (crossFade_.running()) {
    // Without `advance` the same step of the fade is drawn again, so an extra repaint does not
    // speed it up.
    if (advance) {
      crossFade_.advance();
      live_->advanceFrameCount();
      crossFade_.previous()->advanceFrameCount();
    }
    surface::ImageSurface* blend = blendSurfaceFor(image, style.colourBits);
    if (blend != nullptr && blend->crossFade(image, crossFade_.previous()->currentSurface(), crossFade_.weight())) {
      shown = blend;
    }
  }
  // Window frames are in device pixels: a picture pixel is zoom × the device pixel ratio wide.
  const auto tileSize = [&](int32_t side) { return static_cast<int32_t>(std::lround(style.zoom * side * canvas.scale)); };
  // A 16-bit screen shows the picture in 5-6-5 colour: the palette is cut to those bits, which
  // gives the pixels a converted copy would, without converting every frame.
  const bool as565 = shown == &image && style.as565;
  const Tiling tiling = tileLayout(client, tileSize(image.width()), tileSize(image.height()), style.stretch,
                                   style.kaleidoscope, canvas.fullScreen);
  drawSurface(*shown, tiling, target, as565);
}

}  // namespace zarno::visual
