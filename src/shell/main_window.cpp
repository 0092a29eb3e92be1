/*
 * Shows the composed picture in a widget and routes window events to the visualiser. A paint opens
 * a painter, looks for direct access to the backing store and calls paintView; the pixels to
 * compose into come from prepareCanvas. Without direct access, the paint then draws the view's own
 * canvas to the window. Clicks pass through toFrame, which reverses the mapping set up by
 * outputRect, while wheel steps, keys and timer ticks are handed on to the visualiser.
 */
#include "shell/main_window.h"

#include <cmath>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QWheelEvent>

#include "shell/visualizer.h"
#include "ui/menu_bar.h"

namespace zarno::shell {
namespace {

// A press this soon after the window became active is the press that activated it.
constexpr qint64 kActivatingPressMs = 150;
// One wheel notch in the units of Qt's angleDelta, eighths of a degree: 120 is 15 degrees.
constexpr int kWheelNotch = 120;

}  // namespace

FrameView::FrameView(Visualizer& visualizer, Role role, QWidget* parent)
    : QWidget(parent), visualizer_(visualizer), role_(role) {
  // Every pixel is painted each time: no background erase, no system background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Started here because changeEvent calls restart(), which needs a timer that is already valid.
  sinceActivation_.start();
}

// Until a valid mode size is set, a full-screen view falls back to its own logical size.
QSize FrameView::frameSize() const { return role_ == Role::FullScreen && modeSize_.isValid() ? modeSize_ : size(); }

// Tries the full canvas width first and switches to the full height if the result is too tall. A
// 640 × 480 mode on a 1920 × 1200 canvas gives h = 1440, more than 1200, so h becomes 1200 and w
// 1600, and the rectangle is {160, 0, 1760, 1200}.
visual::Rect FrameView::outputRect() const {
  const qreal ratio = devicePixelRatioF();
  const int canvasWidth = static_cast<int>(std::lround(width() * ratio));
  const int canvasHeight = static_cast<int>(std::lround(height() * ratio));
  if (role_ == Role::Window) return {0, 0, canvasWidth, canvasHeight};
  // Full screen keeps the mode's aspect ratio: black bars on the long sides.
  const QSize mode = frameSize();
  // An empty mode would lead to a division by zero below.
  if (mode.isEmpty()) return {0, 0, canvasWidth, canvasHeight};
  int32_t w = canvasWidth;
  int32_t h = static_cast<int32_t>(static_cast<int64_t>(canvasWidth) * mode.height() / mode.width());
  if (h > canvasHeight) {
    h = canvasHeight;
    w = static_cast<int32_t>(static_cast<int64_t>(canvasHeight) * mode.width() / mode.height());
  }
  const int32_t left = (canvasWidth - w) / 2;
  const int32_t top = (canvasHeight - h) / 2;
  return {left, top, left + w, top + h};
}

// Rounds as outputRect does, so canvas and output agree at fractional ratios: 801 × 1.25 gives
// 1001 in both.
QSize FrameView::deviceSize() const {
  const qreal ratio = devicePixelRatioF();
  return {static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio))};
}

// Each test that fails sends the paint down the canvas path. The result holds only pixels and
// stride; prepareCanvas adds the output rectangle and frame size.
std::optional<FrameTarget> FrameView::backingStoreTarget(QPainter& painter) const {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return std::nullopt;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return std::nullopt;
  const QTransform transform = painter.deviceTransform();
  // Rotation or shear would break the match between widget rows and image rows that the stride
  // arithmetic relies on.
  if (transform.type() > QTransform::TxScale) return std::nullopt;
  const QPoint origin = transform.map(QPointF(0, 0)).toPoint();
  const QSize size = deviceSize();
  // The whole widget must lie inside the image, because frames are written through a raw pointer
  // that the painter does not clip.
  if (origin.x() < 0 || origin.y() < 0 || origin.x() + size.width() > image->width() ||
      origin.y() + size.height() > image->height())
    return std::nullopt;
  FrameTarget target;
  // The stride counts pixels, not bytes; the three accepted formats use 4 bytes a pixel.
  target.stride = static_cast<int32_t>(image->bytesPerLine() / 4);
  target.pixels = reinterpret_cast<uint32_t*>(image->bits()) + static_cast<size_t>(origin.y()) * target.stride + origin.x();
  return target;
}

FrameTarget FrameView::prepareCanvas() {
  // Set by paintEvent before it calls paintView, so this branch is taken only during a paint.
  if (direct_) {
    FrameTarget target = *direct_;
    target.output = outputRect();
    target.frameWidth = role_ == Role::Window ? target.output.width() : frameSize().width();
    target.frameHeight = role_ == Role::Window ? target.output.height() : frameSize().height();
    return target;
  }
  const qreal ratio = devicePixelRatioF();
  const QSize device = deviceSize();
  // A replaced canvas starts black and holds no frame, hence composed_ is cleared with it.
  if (canvas_.size() != device || canvas_.format() != QImage::Format_RGB32) {
    canvas_ = QImage(device, QImage::Format_RGB32);
    canvas_.fill(Qt::black);
    composed_ = false;
  }
  // Set on each call, since the ratio can change while the device size stays the same. It makes
  // drawImage show the canvas at the widget's logical size.
  canvas_.setDevicePixelRatio(ratio);
  FrameTarget target;
  target.pixels = reinterpret_cast<uint32_t*>(canvas_.bits());
  target.stride = static_cast<int32_t>(canvas_.bytesPerLine() / 4);
  target.output = outputRect();
  if (role_ == Role::Window) {
    // The frame is the client area in device pixels: picture pixels are zoom × ratio wide.
    target.frameWidth = target.output.width();
    target.frameHeight = target.output.height();
  } else {
    target.frameWidth = frameSize().width();
    target.frameHeight = frameSize().height();
  }
  return target;
}

// With a 640 × 480 mode shown at {160, 0, 1760, 1200} and ratio 1, the point (800, 600) becomes
// (256, 240). Points on the black bars give coordinates outside the mode; floor keeps those just
// left of the picture at -1 instead of pulling them to 0.
QPoint FrameView::toFrame(QPointF p) const {
  if (role_ == Role::Window) return p.toPoint();
  const qreal ratio = devicePixelRatioF();
  const visual::Rect out = outputRect();
  const QSize mode = frameSize();
  if (out.empty()) return {};
  const double x = (p.x() * ratio - out.left) * mode.width() / out.width();
  const double y = (p.y() * ratio - out.top) * mode.height() / out.height();
  return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

void FrameView::resizeEvent(QResizeEvent* event) {
  composed_ = false;  // what the window held is gone
  QWidget::resizeEvent(event);
}

void FrameView::paintFrame() {
  // repaint() runs paintEvent before it returns, so the flag marks that paint and not a later one
  // requested by the window system.
  fromFrame_ = true;
  repaint();
  fromFrame_ = false;
}

void FrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter_ = &painter;
  direct_ = backingStoreTarget(painter);
  visualizer_.paintView(*this, fromFrame_);
  if (!direct_) painter.drawImage(QPoint(0, 0), canvas_);
  // The target points into the backing store, which can be replaced between paints, so it must not
  // outlive this one.
  direct_.reset();
  painter_ = nullptr;
}

bool FrameView::pressActivatedWindow() const {
  // Without a window manager windows never become active, so every press counts there.
  if (!everActive_) return false;
  if (!window()->isActiveWindow()) return true;
  // A press 40 ms after the user activated the window is swallowed and one after 400 ms counts.
  // After activateByProgram both count.
  return !programActivation_ && sinceActivation_.elapsed() < kActivatingPressMs;
}

void FrameView::activateByProgram() {
  // Set before the request, so the flag is already in place when the activation arrives;
  // changeEvent clears it when the window loses activation.
  programActivation_ = true;
  window()->activateWindow();
}

void FrameView::mousePressEvent(QMouseEvent* event) {
  if (pressActivatedWindow()) {
    window()->activateWindow();
    return;
  }
  const QPoint at = toFrame(event->position());
  switch (event->button()) {
    case Qt::LeftButton:
      visualizer_.leftClick(at.x(), at.y());
      break;
    case Qt::RightButton:
      visualizer_.rightClick();
      break;
    case Qt::MiddleButton:
      visualizer_.middleClick();
      break;
    default:
      break;
  }
}

void FrameView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Window managers keep double clicks on the title bar to themselves; with the menu bar hidden
  // a double click on the picture fits the window instead. The second press still counts.
  if (role_ == Role::Window && event->button() == Qt::LeftButton && !visualizer_.menuBarShown()) {
    visualizer_.fitWindow(true, true);
    return;
  }
  // Qt delivers the second press of a quick pair as a double click, so without this call it would
  // be lost.
  mousePressEvent(event);
}

void FrameView::wheelEvent(QWheelEvent* event) {
  // Fine-grained wheels send small deltas, which add up here until a notch is full. A sum of 300
  // yields two steps and leaves 60 for the next event.
  wheelRemainder_ += event->angleDelta().y();
  while (wheelRemainder_ >= kWheelNotch || wheelRemainder_ <= -kWheelNotch) {
    const int notch = wheelRemainder_ > 0 ? kWheelNotch : -kWheelNotch;
    wheelRemainder_ -= notch;
    visualizer_.wheel(notch);
  }
  event->accept();
}

void FrameView::keyPressEvent(QKeyEvent* event) {
  if (!visualizer_.handleKey(event->key(), event->modifiers().testFlag(Qt::ControlModifier))) {
    QWidget::keyPressEvent(event);
  }
}

// Accepting the event keeps key releases from passing on to the parent widget.
void FrameView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void FrameView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    if (isActiveWindow()) {
      everActive_ = true;
      sinceActivation_.restart();
    } else {
      programActivation_ = false;
    }
  }
  QWidget::changeEvent(event);
}

void FrameView::closeEvent(QCloseEvent* event) {
  // Closing the full-screen window (the window manager's close) only leaves full screen.
  if (role_ == Role::FullScreen) {
    event->ignore();
    visualizer_.setFullScreen(false);
    return;
  }
  QWidget::closeEvent(event);
}

MainWindow::MainWindow(Visualizer& visualizer, const QString& title) : visualizer_(visualizer) {
  setObjectName(kClassName);
  setWindowTitle(title);
  // Qt deletes the window on close, so it must be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  view_ = new FrameView(visualizer, FrameView::Role::Window, this);
  view_->setObjectName("ZarnoView");
  setCentralWidget(view_);
  buildMenuBar();
  view_->setFocus();
}

MainWindow::~MainWindow() {
  for (auto& [id, timer] : timers_) timer.stop();
  // The view still exists at this point: child widgets are deleted later, by the base class
  // destructor.
  visualizer_.mainWindowDestroyed();
}

void MainWindow::buildMenuBar() {
  menuBar()->setNativeMenuBar(false);
  if (visualizer_.commands() != nullptr) ui::buildMainMenu(*menuBar(), *visualizer_.commands());
}

// The first use of an id creates its entry, and a stopped timer keeps it, which is why timerActive
// also asks isActive().
void MainWindow::setTimer(int id, int milliseconds) {
  QBasicTimer& timer = timers_[id];
  timer.stop();
  if (milliseconds > 0) timer.start(milliseconds, this);
}

bool MainWindow::timerActive(int id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.isActive();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  // Only the normal window's position is stored; a move caused by maximising or full screen must
  // not overwrite it.
  if (!visualizer_.fullScreen() && !visualizer_.maximized()) {
    const QPoint at = frameGeometry().topLeft();
    visualizer_.core().changeSettings([at](settings::Settings& s) {
      s.windowX = at.x();
      s.windowY = at.y();
    });
  }
  QMainWindow::moveEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) visualizer_.setActive(isActiveWindow());
  QMainWindow::changeEvent(event);
}

void MainWindow::timerEvent(QTimerEvent* event) {
  for (auto& [id, timer] : timers_) {
    if (timer.timerId() == event->timerId()) {
      // The loop ends right after the handler, so it does not depend on what the handler does to
      // the timers.
      visualizer_.handleTimer(id);
      return;
    }
  }
  QMainWindow::timerEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing destroys the window (WA_DeleteOnClose); its destructor tells the host to quit.
  event->accept();
}

}  // namespace zarno::shell
