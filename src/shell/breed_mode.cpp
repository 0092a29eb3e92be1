// Breed mode: the parent in the middle of a 4 × 4 grid, twelve mutated children in the cells
// around it; a click on a child makes it the parent.

#include <array>
#include <mutex>

#include "media/source_picture.h"
#include "shell/visualizer.h"

namespace zarno::shell {

void Visualizer::setBreedMode(bool on) {
  std::lock_guard guard(lock_);
  if (breedMode_ == on) return;
  // Set before the call below, because regenerateChildren returns at once while the mode is off.
  // That call takes lock_ again on the same thread, so the lock must be recursive.
  breedMode_ = on;
  if (on) {
    regenerateChildren();
  } else {
    clearChildren();
  }
  fitWindow(true, true);
  computeNeeds();
}

void Visualizer::clearChildren() {
  std::lock_guard guard(lock_);
  for (auto& child : children_) child.reset();
}

void Visualizer::regenerateChildren() {
  std::lock_guard guard(lock_);
  if (!breedMode_ || parent_ == nullptr) return;
  // Old children go first, so a cell whose clone cannot be made ends up empty instead of showing a
  // stale picture.
  clearChildren();
  const surface::ImageSurface& source = sourceImages_.sourceImage();
  const int32_t width = source.isEmpty() ? media::kScaledPictureSize : source.width();
  const int32_t height = source.isEmpty() ? media::kScaledPictureSize : source.height();
  for (auto& child : children_) {
    std::unique_ptr<render::BeneRenderer> clone = parent_->cloneRenderer();
    // A failed clone or initialisation costs only this cell; the loop goes on with the next.
    if (clone == nullptr ||
        !clone->initRenderer(width, height, divisor_ * visual::kChildDivisorFactor, kRendererT, source.isEmpty() ? nullptr : &source)) {
      continue;
    }
    // Screens here are never palette-based, so children mutate their palettes too.
    clone->mutateRenderer(settings_.mutationRate, true);
    // Drawn after the mutation, so the child's first picture already shows its changed programs.
    clone->renderBene(0, 0, forceThreads_);
    child = std::move(clone);
  }
  computeNeeds();
}

namespace {

// A missing renderer and an empty surface both give the default size, so callers need no null
// check.
visual::Size imageSize(const render::BeneRenderer* renderer) {
  if (renderer == nullptr) return {};
  const surface::ImageSurface& image = renderer->currentSurface();
  return image.isEmpty() ? visual::Size{} : visual::Size{image.width(), image.height()};
}

}  // namespace

visual::Rect Visualizer::breedParentRect() const {
  if (parent_ == nullptr) return {};
  return visual::breedParentRect(imageSize(parent_.get()));
}

visual::Rect Visualizer::cellRect(int index) const {
  // The range check must come before the index reaches children_.
  if (!breedMode_ || index < 0 || index >= kChildCount) return {};
  return visual::breedCellRect(index, imageSize(children_[static_cast<size_t>(index)].get()));
}

// Takes no lock itself; breedClick calls it with lock_ held. Sizes come from the children's
// current images, as in cellRect, so hit testing and layout use the same measurements.
int Visualizer::cellAt(int32_t x, int32_t y) const {
  if (!breedMode_) return -1;
  std::array<visual::Size, visual::kChildCount> sizes;
  for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = imageSize(children_[i].get());
  return visual::breedCellAt({x, y}, sizes);
}

void Visualizer::breedClick(int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  const int hit = cellAt(x, y);
  if (hit >= 0) {
    // The undo entry is pushed while parent_ is still the old one. Moving the child out leaves its
    // cell null until regenerateChildren refills the grid.
    pushUndoEntry();
    parent_ = std::move(children_[hit]);
    reinitParent();
  }
  // Runs after a miss too: a click outside the children keeps the parent and breeds a new set from
  // it.
  regenerateChildren();
  updateTitle();
}

}  // namespace zarno::shell
