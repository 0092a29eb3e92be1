#include "ui/owner_resize_follower.h"

#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

namespace zarno::ui {

QRect currentFrame(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr ? handle->frameGeometry() : window.frameGeometry();
}

void moveFrameTo(QWidget& window, QPoint corner) {
  QWindow* handle = window.windowHandle();
  if (handle != nullptr && !handle->frameMargins().isNull()) {
    const QMargins margins = handle->frameMargins();
    handle->setPosition(corner + QPoint(margins.left(), margins.top()));
  } else {
    window.move(corner);
  }
}

OwnerResizeFollower::OwnerResizeFollower(QWidget& tool, QWidget& owner, Anchor anchor)
    : QObject(&tool), tool_(tool), owner_(&owner), anchor_(anchor) {
  owner.installEventFilter(this);
}

QPoint OwnerResizeFollower::anchorOf(const QRect& frame) const {
  return anchor_ == Anchor::BottomRight ? frame.bottomRight() : frame.bottomLeft();
}

bool OwnerResizeFollower::eventFilter(QObject* watched, QEvent* event) {
  if (watched != owner_.data() || (event->type() != QEvent::Resize && event->type() != QEvent::Move)) {
    return QObject::eventFilter(watched, event);
  }
  const QRect now = currentFrame(*owner_);
  // An owner that covers its screen (maximised, with or without a window manager) hides the
  // tool windows anyway; following it there would push them off the screen. The frame before
  // it is the one the tool windows keep standing beside.
  const QScreen* screen = owner_->screen();
  if (owner_->isMaximized() || owner_->isFullScreen() || (screen != nullptr && now.contains(screen->geometry()))) {
    return false;
  }
  const QRect before = lastFrame_;
  lastFrame_ = now;
  if (event->type() == QEvent::Move || !before.isValid() || before.size() == now.size()) return false;
  const QRect tool = tool_.isVisible() ? currentFrame(tool_) : tool_.frameGeometry();
  if (!tool.intersects(before.adjusted(-kBeside, -kBeside, kBeside, kBeside))) return false;
  const QPoint shift = anchorOf(now) - anchorOf(before);
  if (tool_.isVisible()) {
    moveFrameTo(tool_, tool.topLeft() + shift);
  } else {
    tool_.move(tool_.pos() + shift);  // takes effect when it is shown
  }
  return false;
}

}  // namespace zarno::ui
