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

class QScreen;
class QWidget;

namespace zarno::shell {

class Visualizer;

struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  auto operator<=>(const DisplayMode&) const = default;
};

class DisplayDevice {
 public:
  // The sizes offered, where they fit the screen; the screen's own size is added.
  static constexpr DisplayMode kCommonModes[] = {
      {320, 240},  {400, 300},   {512, 384},   {640, 400},   {640, 480},   {800, 600},
      {1024, 768}, {1152, 864},  {1280, 720},  {1280, 800},  {1280, 960},  {1280, 1024},
      {1366, 768}, {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080},
      {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160},
  };

  DisplayDevice() = default;
  DisplayDevice(const DisplayDevice&) = delete;
  DisplayDevice& operator=(const DisplayDevice&) = delete;
  ~DisplayDevice();

  // The modes that fit a screen of that size, ascending by width then height, without
  // duplicates. Empty for a screen smaller than 320 × 240.
  static std::vector<DisplayMode> modesFor(QSize screenSize);

  // Builds the mode list for the screen; false (no full screen) when no mode fits.
  bool initDisplay(QSize screenSize);
  // Covers the screen that holds `mainWindow` with a frameless window showing frames of
  // width × height, 8 or 16 bits per pixel. False when full screen is unavailable or the size is
  // not one of the modes; nothing is left behind then.
  bool enter(Visualizer& visualizer, QWidget* mainWindow, int32_t width, int32_t height, bool eightBit);
  void leave();
  // At shutdown: leave, and forget the mode list.
  void release();

  std::optional<DisplayMode> modeSize(int index) const;
  // The index of exactly that size, or -1.
  int findMode(int32_t width, int32_t height) const;

  const std::vector<DisplayMode>& modes() const { return modes_; }
  bool available() const { return !modes_.empty(); }
  // Set while the visualiser is in full screen.
  bool fullScreenFlag = false;
  int bitsPerPixel() const { return bitsPerPixel_; }
  // The window that covers the screen; null while windowed.
  FrameView* window() const { return window_; }
  DisplayMode frameSize() const { return frameSize_; }

 private:
  void inhibitScreenSaver();
  void releaseScreenSaver();

  std::vector<DisplayMode> modes_;
  QPointer<FrameView> window_;
  DisplayMode frameSize_;
  int bitsPerPixel_ = 16;
  std::optional<uint32_t> screenSaverCookie_;
};

}  // namespace zarno::shell
