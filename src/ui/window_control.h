#pragma once
// What the user interface asks of the windows it lives in: the main window, full screen and the
// two tool windows. The plug-in's shell answers it (shell::Visualizer); the user interface never
// includes the shell, and reaches everything else through the core (visual::VisualCore).

#include <string>
#include <vector>

#include "visual/display_modes.h"

class QWidget;

namespace zarno::ui {

class DialogHelpers;

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // What every dialog, message box, file chooser and tip goes through (owned by the main window,
  // counted while open).
  virtual DialogHelpers& dialogs() = 0;
  // The main window. Null before it exists.
  virtual QWidget* ownerWindow() const = 0;
  // The folder the plug-in was loaded from (where the manual lies).
  virtual std::string pluginDirectory() const = 0;

  // Full screen, and the window maximised to cover the screen (two separate states).
  virtual bool fullScreen() const = 0;
  virtual void setFullScreen(bool on) = 0;
  virtual bool maximized() const = 0;
  virtual void setMaximized(bool on) = 0;
  virtual bool menuBarShown() const = 0;
  virtual void showMenuBar(bool on) = 0;
  // The next paint fills the window black (the tiling changed under the last picture).
  virtual void clearWindow() = 0;
  // The frame sizes full screen offers, and the one chosen (an index into them).
  virtual std::vector<visual::DisplayMode> displayModes() const = 0;
  virtual int directDrawMode() const = 0;
  virtual void setDirectDrawMode(int mode) = 0;

  // The tool windows: whether they exist, showing them, the input window's text applied, the
  // browser following the library.
  virtual bool hasInputWindow() const = 0;
  virtual void showInputWindow() = 0;
  virtual void applyInputWindow() = 0;
  virtual bool hasBeneBrowser() const = 0;
  virtual void showBeneBrowser() = 0;
  virtual void refreshBeneBrowser() = 0;

  // File/Exit: the settings written, the window hidden, the host told to quit.
  virtual void requestExit() = 0;
};

}  // namespace zarno::ui
