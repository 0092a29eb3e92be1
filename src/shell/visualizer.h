#pragma once
// The visualiser as the plug-in runs it: the Qt side of the core (visual::VisualCore). It binds
// the core to the host, makes the windows (the main window, full screen, the two tool windows),
// turns their input into the core's operations, carries out what the core asks of them (timers,
// titles, the window's size, message boxes) and paints the frames the core composes. The one
// process-wide instance lives in plugin_entry.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "plugin_api/winamp_vis.h"
#include "shell/display_device.h"
#include "shell/main_window.h"
#include "ui/dialog_helpers.h"
#include "ui/window_control.h"
#include "visual/front_end.h"
#include "visual/host_link.h"
#include "visual/product.h"
#include "visual/visual_core.h"

namespace zarno::ui {
class BeneBrowser;
class BeneInputWindow;
class Commands;
class ToolWindowHost;
}  // namespace zarno::ui

namespace zarno::shell {

class ToolWindowLink;

using visual::kProductName;
using visual::kProductVersion;

class Visualizer : public visual::FrontEnd, public ui::WindowControl {
 public:
  static constexpr int kMaxHiddenWindows = 16;

  Visualizer();
  ~Visualizer() override;
  Visualizer(const Visualizer&) = delete;
  Visualizer& operator=(const Visualizer&) = delete;

  visual::VisualCore& core() { return core_; }
  const visual::VisualCore& core() const { return core_; }

  // --- The plug-in's life.
  // Config and Init: the module's host (its window, its sound, its settings file), the plug-in
  // directory, and the core started on them.
  void bind(winampVisModule* module);
  // The same for another host (a test's).
  void bind(std::unique_ptr<visual::HostLink> host);
  // Creates and shows the main window titled `title`; 0 on success, 1 after a message.
  int createMainWindow(const char* title);
  // The host's Render: one frame. Always leaves the host thinking it succeeded.
  void renderFrame();
  // The host's Quit; may run twice.
  void shutdown();
  // The Exit command: writes the settings, hides the window and tells the host to quit. The
  // teardown waits for the host's Quit, after its event loop: Exit runs inside the menu's key
  // handler, whose menu the teardown would delete under it.
  void requestExit() override;
  // Called by the main window as it is destroyed: tells the host to quit.
  void mainWindowDestroyed();

  // --- Input from the windows, in frame coordinates (the client area; the mode in full screen).
  // A key pressed in one of the visualiser's windows (a Qt key code). True when a key of the
  // key table handled it.
  bool handleKey(int key, bool ctrl);
  void leftClick(int32_t x, int32_t y);
  void rightClick();
  void middleClick();
  // One notch is 120 units; away from the user (positive) undoes, towards clicks.
  void wheel(int32_t delta);
  // The timers of the main window arrive here, keyed 666, 667 and 669.
  void handleTimer(int id);
  // Whether automatic changes may replace the bene now: no modal dialog is open and the input
  // window does not have the keyboard focus.
  bool automationAllowed() const;
  void setActive(bool on) { active_ = on; }
  bool active() const { return active_; }

  // --- The window (main window, full screen): ui::WindowControl.
  ui::DialogHelpers& dialogs() override { return dialogs_; }
  QWidget* ownerWindow() const override;
  std::string pluginDirectory() const override { return pluginDirectory_; }
  void fitWindow(bool allowShrink, bool allowGrow);
  void setMaximized(bool on) override;
  // Whether the main window covers the screen (Maximise), with or without a window manager.
  bool maximized() const override;
  void showMenuBar(bool on) override;
  bool menuBarShown() const override { return menuBarShown_; }
  void setFullScreen(bool on) override;
  bool fullScreen() const override { return fullScreen_; }
  void clearWindow() override;
  // The pointer in frame coordinates of the window that shows the picture.
  QPoint pointerPosition() const;
  // Paints `view`'s picture. `fromFrame` is set when a frame asked for it: only those compose
  // anew and advance the cross-fade; other paints (exposure) repeat the last picture when a frame
  // holds the core's lock.
  void paintView(FrameView& view, bool fromFrame);
  MainWindow* mainWindow() const { return mainWindow_; }
  DisplayDevice& display() { return display_; }
  std::vector<visual::DisplayMode> displayModes() const override { return display_.modes(); }
  int directDrawMode() const override { return directDrawMode_; }
  // The full-screen mode by its index in the display's list; its size is what the settings keep.
  void setDirectDrawMode(int mode) override;
  int hiddenWindowCount() const { return static_cast<int>(hiddenWindows_.size()); }
  // The text of the note beside the main window (start-up problems, a master's bene that does
  // not compile); empty while none is up.
  std::string noteText() const;

  // --- The commands of the main window (ui::Commands) and the two tool windows.
  ui::Commands* commands() const { return commands_.get(); }
  QWidget* inputWindow() const { return inputWindow_; }
  QWidget* beneBrowser() const { return beneBrowser_; }
  ui::BeneInputWindow* beneInputWindow() const;
  ui::BeneBrowser* beneBrowserWindow() const;
  bool hasInputWindow() const override { return inputWindow_ != nullptr; }
  bool hasBeneBrowser() const override { return beneBrowser_ != nullptr; }
  // Command 666: the input window's text (at most 2047 characters) becomes the live bene
  // "Unknown", errors shown.
  void applyInputWindow() override;
  // "Show &Bene Browser" (1405, Ctrl-O): leaves full screen, shows the browser and focuses it.
  void showBeneBrowser() override;
  // "S&how Bene Input Window" (1001, Ctrl-F): shows and focuses the input window, then the
  // titles are updated, which writes the live bene into it.
  void showInputWindow() override;
  // After the library changed (a bene saved): the browser rebuilds its view.
  void refreshBeneBrowser() override;

  // --- What the core asks of its windows (visual::FrontEnd).
  void armTimer(const visual::TimerArming& timer) override;
  void beneChanged() override;
  void fitWindow(visual::Size client, bool allowShrink, bool allowGrow) override;
  void showMessage(const visual::CoreMessage& message) override;

 private:
  // What the two windows call back through; made on first use.
  ui::ToolWindowHost& toolWindowLink();
  QWidget* createInputWindow(QWidget* mainWindow, QPoint bottomLeft);
  QWidget* createBeneBrowser(QWidget* mainWindow);
  void createToolWindows();
  void showStartupState();
  // Messages from the layers below go through the core, which shows them after its lock.
  void routeMessagesThroughCore();
  // Yes/no questions of the layers below (deleting an association) are message boxes.
  void answerQuestions();
  void hideHostWindows();
  void showHostWindows();
  void enterFullScreen();
  void leaveFullScreen();
  // A note beside the main window that waits for nobody: messages queued before the window
  // existed, a bene from the master that does not compile. Said in one box, whose text a later
  // note replaces.
  void showNote(const std::string& text, bool onlyIfShown);
  void drawOverlay(FrameView& view, const visual::VisualCore::Composed& composed);
  FrameView* shownView() const;

  visual::VisualCore core_;
  ui::DialogHelpers dialogs_;
  std::unique_ptr<ui::Commands> commands_;
  QPointer<MainWindow> mainWindow_;
  DisplayDevice display_;
  std::vector<QPointer<QWidget>> hiddenWindows_;
  QPointer<QWidget> inputWindow_;
  QPointer<QWidget> beneBrowser_;
  std::unique_ptr<ToolWindowLink> toolWindowLink_;
  std::string pluginDirectory_;
  bool active_ = false;
  bool menuBarShown_ = true;
  bool fullScreen_ = false;
  // The main window's place before it was maximised, and whether it took the screen's geometry.
  QRect normalGeometry_;
  bool maximizedByGeometry_ = false;
  int32_t directDrawMode_ = 0;
  // The frame-rate overlay's box width last drawn, in logical pixels.
  int overlayWidth_ = 0;
  // Messages said before the main window existed (a library or settings file that cannot be
  // read): nobody sees standard error on a desktop, so they wait for the window.
  // Shared with the message sink of that time, which may outlive the visualiser.
  std::shared_ptr<std::vector<std::string>> startupMessages_ = std::make_shared<std::vector<std::string>>();
  QPointer<QWidget> note_;
};

}  // namespace zarno::shell
