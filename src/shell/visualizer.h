#pragma once
// The visualiser: the one object that lives for the whole run of the plug-in. It holds the bene
// shown (its renderer), the previous one while they cross-fade, the source picture, the bene
// library, the undo history, the settings and the windows, renders a frame when the host asks
// and reacts to the user's clicks. Every operation takes its lock; frames wait at most 100 ms.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QWidget>

#include "library/bene_library.h"
#include "library/song_associations.h"
#include "media/animation_writer.h"
#include "media/source_images.h"
#include "net/master_link.h"
#include "net/slave_link.h"
#include "plugin_api/winamp_vis.h"
#include "render/bene_renderer.h"
#include "settings/settings.h"
#include "shell/display_device.h"
#include "shell/main_window.h"
#include "surface/image_surface.h"
#include "visual/automation_timers.h"
#include "visual/breed_layout.h"
#include "visual/cross_fade.h"
#include "visual/frame_rate_counter.h"
#include "visual/geometry.h"
#include "visual/product.h"
#include "visual/song_watch.h"
#include "visual/surface_drawing.h"
#include "visual/undo_history.h"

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

class Visualizer {
 public:
  static constexpr int kChildCount = visual::kChildCount;
  // The value of T that every renderer gets at set-up.
  static constexpr int32_t kRendererT = 256;
  static constexpr std::chrono::milliseconds kFrameWait{100};
  // How long a paint that does not come from a frame waits for the lock before it shows the last
  // composed picture again.
  static constexpr std::chrono::milliseconds kPaintWait{10};
  static constexpr int kMaxHiddenWindows = 16;
  static constexpr int kMaxTitleText = 2047;
  static constexpr int kRestartTimerId = visual::kRestartTimerId;
  static constexpr int kMutateTimerId = visual::kMutateTimerId;
  static constexpr int kSongCheckTimerId = visual::kSongCheckTimerId;

  Visualizer();
  virtual ~Visualizer();
  Visualizer(const Visualizer&) = delete;
  Visualizer& operator=(const Visualizer&) = delete;

  // --- Virtual operations, in the order of the host interface's slots.
  // Once per frame, before rendering: the flags say which derived sound data benes read.
  virtual void copySoundData(bool need0, bool need1);
  virtual void copySoundDataForPreview(bool need0, bool need1);
  // A key pressed in one of the visualiser's windows (a Qt key code). True when a key of the
  // key table handled it.
  virtual bool handleKey(int key, bool ctrl);
  virtual std::string settingsFilePath() const;
  virtual int32_t playlistPosition() = 0;
  virtual bool hostSupportsPlaylist() = 0;  // asked before position questions
  virtual bool currentPlaylistFile(std::string& file) = 0;
  virtual bool hostSupportsPlaylistFiles() = 0;  // the same question, asked before file questions
  virtual bool currentPlaylistTitle(std::string& title) = 0;

  // --- Binding to a host and the plug-in's life.
  // Steps shared by Config and Init: remember the module, the instance and the host window, a
  // fresh undo history, the plug-in directory, the host's version, the settings and library.
  void bind(winampVisModule* module);
  // Creates and shows the main window titled `title`; 0 on success, 1 after a message box.
  int createMainWindow(const char* title);
  // The host's Render: one frame. Always leaves the host thinking it succeeded.
  void renderFrame();
  // The host's Quit; may run twice.
  void shutdown();
  // The Exit command: writes the settings, hides the window and tells the host to quit. The
  // teardown waits for the host's Quit, after its event loop: Exit runs inside the menu's key
  // handler, whose menu the teardown would delete under it.
  void requestExit();

  // --- Benes.
  bool setBene(std::string_view text, std::string_view name, bool showErrors);
  void mutate();
  void undo();
  void changeScale(bool up);
  void updateTitle();
  bool nextSavedBene();
  // Song changes: the current song's bene, the live flag, and the 500 ms check.
  bool pickSongBene();
  void setResetOnSongChange(bool on);
  void checkSong();
  // The picture embedded in the song's tags as the source picture (when there is no cover file).
  bool loadEmbeddedCover(const std::string& songPath);
  void restartTimers();
  // The timers of the main window arrive here, keyed 666, 667 and 669.
  void handleTimer(int id);

  // --- Input from the windows, in frame coordinates (the client area; the mode in full screen).
  void leftClick(int32_t x, int32_t y);
  void rightClick();
  void middleClick();
  // One notch is 120 units; away from the user (positive) undoes, towards clicks.
  void wheel(int32_t delta);

  // --- The window (main window, full screen).
  void fitWindow(bool allowShrink, bool allowGrow);
  void setMaximized(bool on);
  // Whether the main window covers the screen (Maximise), with or without a window manager.
  bool maximized() const;
  void showMenuBar(bool on);
  void setFullScreen(bool on);
  void clearWindow();
  // The pointer in frame coordinates of the window that shows the picture.
  QPoint pointerPosition() const;
  // Paints `view`'s picture. `fromFrame` is set when a frame asked for it: only those compose
  // anew and advance the cross-fade; other paints (exposure) repeat the last picture when a frame
  // holds the lock.
  void paintView(FrameView& view, bool fromFrame);
  // Called by the main window as it is destroyed: tells the host to quit.
  void mainWindowDestroyed();

  // --- State for commands, windows and tests.
  std::recursive_timed_mutex& lock() { return lock_; }
  render::BeneRenderer* parent() { return parent_.get(); }
  const render::BeneRenderer* previous() const { return crossFade_.previous(); }
  int32_t transitionFrame() const { return crossFade_.frame(); }
  MainWindow* mainWindow() const { return mainWindow_; }
  ZarnoHostWindow* hostWindow() const { return hostWindow_; }
  winampVisModule* module() const { return module_; }
  uint32_t hostVersion() const { return hostVersion_; }
  const std::string& pluginDirectory() const { return pluginDirectory_; }
  settings::Settings& settings() { return settings_; }
  library::BeneLibrary& library() { return library_; }
  library::BeneView& restartOrder() { return restartOrder_; }
  media::SourceImages& sourceImages() { return sourceImages_; }
  const surface::ImageSurface& sourceImage() const { return sourceImages_.sourceImage(); }
  visual::UndoHistory& undoHistory() { return undoHistory_; }
  visual::FrameRateCounter& frameRate() { return frameRate_; }
  DisplayDevice& display() { return display_; }
  int32_t zoom() const { return zoom_; }
  int32_t divisor() const { return divisor_; }
  bool breedMode() const { return breedMode_; }
  bool fullScreen() const { return fullScreen_; }
  bool menuBarShown() const { return menuBarShown_; }
  bool forceThreads() const { return forceThreads_; }
  void setForceThreads(bool on) { forceThreads_ = on; frameRate_.reset(); }
  int32_t directDrawMode() const { return directDrawMode_; }
  // The full-screen mode by its index in the display's list; its size is what the settings keep.
  void setDirectDrawMode(int32_t mode);
  bool need0() const { return need0_; }
  bool need1() const { return need1_; }
  bool active() const { return active_; }
  void setActive(bool on) { active_ = on; }
  int32_t restartTimerId() const { return timers_.restartTimerId(); }
  int32_t mutateTimerId() const { return timers_.mutateTimerId(); }
  int hiddenWindowCount() const { return static_cast<int>(hiddenWindows_.size()); }
  // Frames whose lock wait timed out (they rendered nothing).
  int64_t skippedFrames() const { return skippedFrames_; }
  // Frames rendered and painted since binding.
  int64_t paintedFrames() const { return paintedFrames_; }
  // Whether automatic changes may replace the bene now: no modal dialog is open and the input
  // window does not have the keyboard focus.
  bool automationAllowed() const;

  // --- What the dialogs show and change (src/ui/dialog_commands.h).
  net::MasterLink& masterLink() { return masterLink_; }
  net::SlaveLink& slaveLink() { return slaveLink_; }
  bool resetOnSongChange() const { return resetOnSongChange_; }
  int32_t& animationFrames() { return animationFrames_; }
  int32_t& animationFps() { return animationFps_; }
  void saveSettings() { saveSettingsFile(); }
  // On the song-check tick: the master's latest message of a failed send, and the slave's
  // latest received bene, set (errors not shown) so a master's Ctrl-Enter shows on the slave
  // within half a second. A received bene that does not compile leaves the bene shown running;
  // a note that does not wait for an answer says so once (noteText), and standard error every
  // time.
  void takeFromSlaveLink();
  // The text of that note (and of the start-up note), empty while none is up.
  std::string noteText() const;

  // --- What the commands of the main window act on (the command table is ui::Commands).
  ui::Commands* commands() const { return commands_.get(); }
  library::SongAssociations& liveSongs() { return liveSongs_; }
  const library::SongAssociations& liveSongs() const { return liveSongs_; }
  // Scans the image directory again, shuffles it and shows its first picture.
  void loadRandomSourceImage();
  // Shows the previous (-1) or next (+1) picture of the image list, wrapping around.
  void stepSourceImage(int step);
  // A command message (a transport or volume id) to the host's window; nothing without one.
  void sendHostCommand(int id);
  // Open Source Image: the chosen picture becomes the source, its directory the image list.
  void openSourceImage(const std::string& path);
  // Records the coming frames into `path` (type media::kGifAnimation or kAviAnimation) until
  // animationFrames are written; false when the file could not be opened.
  bool startRecording(const std::string& path, int type, media::AviEncoder encoder);
  bool recording() const { return animationWriter_ != nullptr; }

  // --- Breed mode: twelve mutated children ring the parent in a 4 × 4 grid.
  void setBreedMode(bool on);
  void regenerateChildren();
  void clearChildren();
  // Child `index`'s cell in client coordinates; empty out of breed mode or without that child.
  visual::Rect cellRect(int index) const;
  // The first child whose cell holds (x, y), or -1 (always -1 out of breed mode).
  int cellAt(int32_t x, int32_t y) const;
  // The parent's rectangle in breed mode, in client coordinates.
  visual::Rect breedParentRect() const;
  const render::BeneRenderer* child(int index) const { return children_[index].get(); }

  // The windows other engineers attach: the bene input window and the Bene Browser. Null until
  // they exist; the main window creates them (createInputWindow, createBeneBrowser).
  QWidget* inputWindow() const { return inputWindow_; }
  QWidget* beneBrowser() const { return beneBrowser_; }
  ui::BeneInputWindow* beneInputWindow() const;
  ui::BeneBrowser* beneBrowserWindow() const;
  // Command 666: the input window's text (at most 2047 characters) becomes the live bene
  // "Unknown", errors shown.
  void applyInputWindow();
  // "Show &Bene Browser" (1405, Ctrl-O): leaves full screen, shows the browser and focuses it.
  void showBeneBrowser();
  // "S&how Bene Input Window" (1001, Ctrl-F): shows and focuses the input window, then the
  // titles are updated, which writes the live bene into it.
  void showInputWindow();
  // After the library changed (a bene saved): the browser rebuilds its view.
  void refreshBeneBrowser();

 protected:
  // The two tool windows, made during window creation; the one place that creates them.
  virtual QWidget* createInputWindow(QWidget* mainWindow, QPoint bottomLeft);
  virtual QWidget* createBeneBrowser(QWidget* mainWindow);
  // What the two windows call back through; made on first use.
  ui::ToolWindowHost& toolWindowLink();

  // The host's version question (0 without a host window).
  virtual uint32_t askHostVersion();
  void sendQuitNotice(int exitCode);

  winampVisModule* module_ = nullptr;
  ZarnoHostWindow* hostWindow_ = nullptr;
  void* instance_ = nullptr;
  bool need0_ = false;
  bool need1_ = false;

 private:
  void pushUndoEntry();
  // A left click in breed mode: the child hit becomes the parent; new children either way.
  void breedClick(int32_t x, int32_t y);
  // Hands the frame just rendered to a running recording; closes it after the last frame.
  void feedRecording();
  void deleteParent();
  bool reinitParent();
  // A new source picture: the parent at its size, the window fitted, new children.
  void sourceImageChanged();
  void computeNeeds();
  // The settings into the visualiser's own fields and back.
  void loadSettingsFile();
  void saveSettingsFile();
  void hideHostWindows();
  void showHostWindows();
  void killTimers();
  void armTimer(int id, int seconds);
  void applyTimer(const visual::TimerArming& arming);
  // A note beside the main window that waits for nobody: messages queued before the window
  // existed, a bene from the master that does not compile. Said in one box, whose text a later
  // note replaces.
  void showNote(const std::string& text);
  void composeFrame(FrameView& view, const FrameTarget& target, bool advance);
  void drawOverlay(FrameView& view);

  render::BeneRenderer* beneRendererOfView() const;

  std::unique_ptr<ui::Commands> commands_;
  std::unique_ptr<media::AnimationWriter> animationWriter_;
  std::unique_ptr<render::BeneRenderer> parent_;
  std::array<std::unique_ptr<render::BeneRenderer>, kChildCount> children_;
  visual::CrossFade crossFade_;
  library::SongAssociations liveSongs_;
  QPointer<MainWindow> mainWindow_;
  std::recursive_timed_mutex lock_;
  settings::Settings settings_;
  media::SourceImages sourceImages_;
  library::BeneLibrary library_;
  library::BeneView restartOrder_;
  int32_t restartCursor_ = 0;
  visual::UndoHistory undoHistory_;
  bool hasUndoHistory_ = false;
  bool undoing_ = false;
  visual::FrameRateCounter frameRate_;
  DisplayDevice display_;
  std::unique_ptr<surface::ImageSurface> blendSurface_;
  std::vector<QPointer<QWidget>> hiddenWindows_;
  QPointer<QWidget> inputWindow_;
  QPointer<QWidget> beneBrowser_;
  std::unique_ptr<ToolWindowLink> toolWindowLink_;

  std::string pluginDirectory_;
  uint32_t hostVersion_ = 0;
  bool active_ = false;
  int32_t zoom_ = 1;
  int32_t divisor_ = 1;
  bool breedMode_ = false;
  bool forceThreads_ = false;
  bool menuBarShown_ = true;
  bool fullScreen_ = false;
  // The main window's place before it was maximised, and whether it took the screen's geometry.
  QRect normalGeometry_;
  bool maximizedByGeometry_ = false;
  int32_t directDrawMode_ = 0;
  bool resetOnSongChange_ = false;
  visual::SongWatch songWatch_;
  visual::AutomationTimers timers_;
  int32_t animationFrames_ = 50;
  int32_t animationFps_ = 10;
  bool shutDown_ = false;
  int64_t skippedFrames_ = 0;
  int64_t paintedFrames_ = 0;
  // The frame-rate overlay's box width last drawn, in logical pixels.
  int overlayWidth_ = 0;
  // Both ends of the link; their messages are message boxes without owner.
  net::MasterLink masterLink_;
  net::SlaveLink slaveLink_;
  // Messages said before the main window existed (a library or settings file that cannot be
  // read): nobody sees standard error on a desktop, so they wait for the window.
  // Shared with the message sink of that time, which may outlive the visualiser.
  std::shared_ptr<std::vector<std::string>> startupMessages_ = std::make_shared<std::vector<std::string>>();
  QPointer<QWidget> note_;
  bool masterBeneFailureSaid_ = false;
};

}  // namespace zarno::shell
