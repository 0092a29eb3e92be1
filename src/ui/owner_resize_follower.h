#pragma once
// Keeps a tool window beside its owner when the owner grows or shrinks (breed mode doubles the
// main window, the scale keys change it): a tool window that stands beside the owner's old frame
// moves with the corner of the owner it was placed at, so it stands beside the new frame as it
// stood beside the old one, shown or hidden. One the user has moved away stays where it is.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace zarno::ui {

// A window's frame as the window system knows it now (the widget's own copy can lag behind the
// window manager's framing).
QRect currentFrame(const QWidget& window);
// Moves `window` so that its frame's top-left corner is `corner` (its client area there while
// it has no frame).
void moveFrameTo(QWidget& window, QPoint corner);

class OwnerResizeFollower : public QObject {
 public:
  // The corner of the owner's frame the tool window was placed at.
  enum class Anchor { BottomLeft, BottomRight };
  // How far from the owner's frame (in pixels) a tool window still stands beside it.
  static constexpr int kBeside = 16;

  OwnerResizeFollower(QWidget& tool, QWidget& owner, Anchor anchor);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPoint anchorOf(const QRect& frame) const;

  QWidget& tool_;
  QPointer<QWidget> owner_;
  Anchor anchor_;
  // The owner's frame when it last moved or changed size, while it did not cover the screen.
  QRect lastFrame_;
};

}  // namespace zarno::ui
