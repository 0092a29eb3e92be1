#pragma once
// The full-screen display: the list of frame sizes offered for full screen and the frameless
// window that covers the screen while full screen is on. The frame is composed at the selected
// mode's size (8-bit palettised or 16-bit 5-6-5) and scaled to the screen keeping its aspect
// ratio; the display mode itself never changes.

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSize>

#include "shell/main_window.h"
#include "visual/display_modes.h"

class QScreen;
class QWidget;

namespace zarno::shell {

class Visualizer;

using visual::DisplayMode;

class DisplayDevice {
 public:
  DisplayDevice() = default;
  DisplayDevice(const DisplayDevice&) = delete;
  DisplayDevice& operator=(const DisplayDevice&) = delete;
  ~DisplayDevice();

  // Builds the mode list for the screen; false (no full screen) when no mode fits.
  bool initDisplay(QSize screenSize);
  // Covers the screen that holds `mainWindow` with a frameless window showing frames of
  // width × height, 8 or 16 bits per pixel. False when full screen is unavailable or the size is
  // not one of the modes; nothing is left behind then.
  bool enter(Visualizer& visualizer, QWidget* mainWindow, int32_t width, int32_t height, bool eightBit);
  void leave();
  // At shutdown: leave, and forget the mode list.
  void release();

  std::optional<DisplayMode> modeSize(int index) const { return modes_.modeSize(index); }
  // The index of exactly that size, or -1.
  int findMode(int32_t width, int32_t height) const { return modes_.findMode(width, height); }

  const std::vector<DisplayMode>& modes() const { return modes_.modes(); }
  bool available() const { return modes_.available(); }
  // Set while the visualiser is in full screen.
  bool fullScreenFlag = false;
  int bitsPerPixel() const { return bitsPerPixel_; }
  // The window that covers the screen; null while windowed.
  FrameView* window() const { return window_; }
  DisplayMode frameSize() const { return frameSize_; }

 private:
  void inhibitScreenSaver();
  void releaseScreenSaver();

  visual::DisplayModes modes_;
  QPointer<FrameView> window_;
  DisplayMode frameSize_;
  int bitsPerPixel_ = 16;
  std::optional<uint32_t> screenSaverCookie_;
};

}  // namespace zarno::shell
