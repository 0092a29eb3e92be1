#pragma once
// The visualiser's windows: FrameView shows the picture (the main window's client area, or the
// full-screen window) and turns the user's input into the visualiser's operations; MainWindow is
// the top-level window named "Zarno" with its menu bar and timers.

#include <map>
#include <optional>
#include <utility>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QWidget>

#include "visual/surface_drawing.h"

namespace zarno::shell {

using visual::drawSurface;
using visual::fillFrameRect;
using visual::fillOutsideOutput;
using visual::FrameTarget;
using visual::kOpaqueBlack;
using visual::Tiling;
using visual::tileLayout;

class Visualizer;

class FrameView : public QWidget {
 public:
  enum class Role { Window, FullScreen };

  FrameView(Visualizer& visualizer, Role role, QWidget* parent = nullptr);

  Role role() const { return role_; }
  // The frame's size in frame coordinates: the client area (logical pixels) or the full-screen mode.
  QSize frameSize() const;
  void setModeSize(QSize mode) { modeSize_ = mode; }
  // Paints now with a newly composed frame (the frame loop's paint).
  void paintFrame();
  // Maps a point of this widget to frame coordinates, and back to a widget point.
  QPoint toFrame(QPointF widgetPoint) const;

  // Where frames are composed: straight into the window's backing store while a paint event
  // paints into an image (the usual raster case, saving a copy of every frame), else into a
  // canvas of our own that the paint then draws. In device pixels, with the frame-to-pixel
  // mapping.
  FrameTarget prepareCanvas();
  // The painter of the paint event running now, or null.
  QPainter* activePainter() const { return painter_; }
  // The canvas of the indirect path (kept between paints), in device pixels.
  QImage& canvas() { return canvas_; }
  QSize deviceSize() const;
  // The next paint that does not come from a frame fills the window with black.
  void requestClear() { clearRequested_ = true; }
  bool takeClearRequest() { return std::exchange(clearRequested_, false); }
  // Activation the program asked for (entering full screen) is not a click's.
  void activateByProgram();
  bool hasComposedFrame() const { return composed_; }
  void setComposed(bool composed) { composed_ = composed; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Whether this press is the one that activated the window (it then does not count).
  bool pressActivatedWindow() const;
  // Where the frame lands in the canvas (device pixels).
  visual::Rect outputRect() const;
  // The backing store's pixels under this widget, when the painter paints into a 32-bit image.
  std::optional<FrameTarget> backingStoreTarget(QPainter& painter) const;

  Visualizer& visualizer_;
  Role role_;
  QSize modeSize_;
  QImage canvas_;
  QPainter* painter_ = nullptr;
  std::optional<FrameTarget> direct_;
  bool clearRequested_ = false;
  bool composed_ = false;
  bool fromFrame_ = false;
  int wheelRemainder_ = 0;
  bool everActive_ = false;
  bool programActivation_ = false;
  QElapsedTimer sinceActivation_;
};

class MainWindow : public QMainWindow {
 public:
  static constexpr const char* kClassName = "Zarno";

  MainWindow(Visualizer& visualizer, const QString& title);
  ~MainWindow() override;

  FrameView* view() const { return view_; }
  // (Re)arms timer `id` with a period in milliseconds, or kills it for 0.
  void setTimer(int id, int milliseconds);
  bool timerActive(int id) const;

 protected:
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The menu bar built from the command table. Empty until the commands arrive.
  void buildMenuBar();

  Visualizer& visualizer_;
  FrameView* view_ = nullptr;
  std::map<int, QBasicTimer> timers_;
};

}  // namespace zarno::shell
