// Breed mode: the parent in the middle of a 4 × 4 grid, twelve mutated children in the cells
// around it; a click on a child makes it the parent.

#include <array>
#include <mutex>

#include "media/source_picture.h"
#include "shell/visualizer.h"

namespace zarno::shell {
namespace {

// The children's cells ring the border of the grid: (column, row) of child i.
constexpr std::array<std::array<int, 2>, Visualizer::kChildCount> kCellPositions = {{
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
}};

// Children are computed at a quarter of the parent's resolution.
constexpr int32_t kChildDivisorFactor = 4;

}  // namespace

void Visualizer::setBreedMode(bool on) {
  std::lock_guard guard(lock_);
  if (breedMode_ == on) return;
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
  clearChildren();
  const surface::ImageSurface& source = sourceImages_.sourceImage();
  const int32_t width = source.isEmpty() ? media::kScaledPictureSize : source.width();
  const int32_t height = source.isEmpty() ? media::kScaledPictureSize : source.height();
  for (auto& child : children_) {
    std::unique_ptr<render::BeneRenderer> clone = parent_->cloneRenderer();
    if (clone == nullptr ||
        !clone->initRenderer(width, height, divisor_ * kChildDivisorFactor, kRendererT, source.isEmpty() ? nullptr : &source)) {
      continue;
    }
    // Screens here are never palette-based, so children mutate their palettes too.
    clone->mutateRenderer(settings_.mutationRate, true);
    clone->renderBene(0, 0, forceThreads_);
    child = std::move(clone);
  }
  computeNeeds();
}

QRect Visualizer::breedParentRect() const {
  if (parent_ == nullptr) return {};
  const surface::ImageSurface& image = parent_->currentSurface();
  const int32_t w = image.width();
  const int32_t h = image.height();
  return QRect(w / 2, h / 2, w, h);
}

bool Visualizer::cellRect(int index, QRect& cell) const {
  if (!breedMode_ || index < 0 || index >= kChildCount || children_[index] == nullptr) return false;
  const surface::ImageSurface& image = children_[index]->currentSurface();
  if (image.isEmpty()) return false;
  const int32_t cellWidth = 2 * image.width();
  const int32_t cellHeight = 2 * image.height();
  cell = QRect(cellWidth * kCellPositions[index][0], cellHeight * kCellPositions[index][1], cellWidth, cellHeight);
  return true;
}

int Visualizer::cellAt(int32_t x, int32_t y) const {
  for (int i = 0; i < kChildCount; ++i) {
    QRect cell;
    if (cellRect(i, cell) && cell.contains(x, y)) return i;
  }
  return -1;
}

void Visualizer::breedClick(int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  const int hit = cellAt(x, y);
  if (hit >= 0) {
    pushUndoEntry();
    parent_ = std::move(children_[hit]);
    reinitParent();
  }
  regenerateChildren();
  updateTitle();
}

}  // namespace zarno::shell
