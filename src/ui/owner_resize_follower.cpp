#include "ui/owner_resize_follower.h"

#include <QResizeEvent>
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

bool OwnerResizeFollower::eventFilter(QObject* watched, QEvent* event) {
  if (watched != owner_.data() || event->type() != QEvent::Resize) return QObject::eventFilter(watched, event);
  const auto* resize = static_cast<const QResizeEvent*>(event);
  if (!resize->oldSize().isValid() || resize->oldSize() == resize->size()) return false;
  // A resize keeps the owner's top-left corner where it is: the bottom corners move.
  const QSize grown = resize->size() - resize->oldSize();
  const QRect now = currentFrame(*owner_);
  const QRect before(now.topLeft(), now.size() - grown);
  const QRect tool = tool_.isVisible() ? currentFrame(tool_) : tool_.frameGeometry();
  if (!tool.intersects(before.adjusted(-kBeside, -kBeside, kBeside, kBeside))) return false;
  const QPoint shift(anchor_ == Anchor::BottomRight ? grown.width() : 0, grown.height());
  if (tool_.isVisible()) {
    moveFrameTo(tool_, tool.topLeft() + shift);
  } else {
    tool_.move(tool_.pos() + shift);  // takes effect when it is shown
  }
  return false;
}

}  // namespace zarno::ui
