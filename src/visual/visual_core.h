#pragma once
// The visualiser's core: everything the plug-in shows and changes, without a window. It holds
// the live bene and its renderer, the cross-fade, the undo history, breed mode's children, the
// automation and the song check, the frame, the settings, the bene library, the source picture,
// the recording and the two ends of the master/slave link. The plug-in's windows (shell/, ui/)
// drive it through the operations below and show what it tells them (front_end.h); a test
// drives it the same way, without Qt.
//
// THE LOCKING RULE. The core guards everything it holds with one re-entrant lock of its own.
//  1. Every operation and query below takes the lock for its whole run; operations that call
//     each other take it again on the same thread. frame() waits at most 100 ms and skips the
//     frame when the lock stays busy; compose() for an exposure waits at most 10 ms and leaves
//     the last picture; everything else waits as long as it takes.
//  2. Threads: operations that change the benes, the settings, the library or the picture, and
//     the timers, come from the host's thread (the one that called start()). frame(), compose()
//     and the queries may come from any thread. The band workers run only inside frame() and
//     call nothing; the link's threads never call in.
//  3. With the lock held the core calls out only to its host link (questions the host answers
//     at once) and to the paint that frame() is given. Everything it has to tell its front end
//     (timers, titles, the window's size, messages, including those of the layers below that
//     arrive through report()) waits in a queue and goes out in order on the host's thread, as
//     soon as that thread has released the lock: from there a front end may open a message box
//     or call the core again.
//  4. Nothing modal runs while the lock is held. Front ends ask their questions (confirmations,
//     dialogs, file choosers) before an operation and hand it the answers.
//  5. The library and the source picture change only on the host's thread; windows on that
//     thread read them (library(), sourceImage()) between operations, and a window that changed
//     the library says so with libraryChanged(). The settings change only through
//     changeSettings(). The two ends of the link lock themselves and are reached directly.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/bene_library.h"
#include "library/song_associations.h"
#include "media/animation_writer.h"
#include "media/avi_writer.h"
#include "media/source_images.h"
#include "net/master_link.h"
#include "net/slave_link.h"
#include "settings/settings.h"
#include "surface/image_surface.h"
#include "visual/automation_timers.h"
#include "visual/bene_stage.h"
#include "visual/frame_rate_counter.h"
#include "visual/front_end.h"
#include "visual/geometry.h"
#include "visual/host_link.h"
#include "visual/song_watch.h"
#include "visual/undo_history.h"
#include "visual/view_scale.h"

namespace zarno::visual {

// What is on show, as a query answers it.
struct LiveBene {
  std::string text;         // statements joined with "; "
  std::string displayName;  // the name with its generation
  Size size;                // of its picture
  int32_t frameCount = 0;   // t
  uint32_t flags = 0;       // the renderer's feature flags
};

// The screen the frame goes to: a window (24-bit blends) or full screen of 8 or 16 bits.
struct ViewMode {
  bool fullScreen = false;
  int bitsPerPixel = 16;
  bool operator==(const ViewMode&) const = default;
};

class VisualCore {
 public:
  static constexpr std::chrono::milliseconds kFrameWait{100};
  static constexpr std::chrono::milliseconds kPaintWait{10};
  static constexpr int kMaxTitleText = 2047;
  // Tries of nextSavedBene before it gives up on a restart order whose benes fail.
  static constexpr int kSavedBeneAttempts = 10;

  explicit VisualCore(FrontEnd* frontEnd = nullptr);
  ~VisualCore();
  VisualCore(const VisualCore&) = delete;
  VisualCore& operator=(const VisualCore&) = delete;

  // --- Life.
  // Binds to `host` (null: no host): a fresh undo history, a new random seed, the settings and,
  // the first time, the bene library.
  void start(std::unique_ptr<HostLink> host);
  // The host's Quit and the Exit command's end: writes the settings, stops the timers, the slave
  // and the band threads, and drops every bene. May run twice; the second run writes the
  // settings again and answers false.
  bool shutdown();
  // Writes the settings and the library.
  void saveSettings();
  bool shutDown() const;

  // --- Benes.
  // Makes the text the live bene; false (the live bene stays) when it does not compile, with
  // the compiler's message when `showErrors`.
  bool setBene(std::string_view text, std::string_view name, bool showErrors);
  void mutate();
  void undo();
  bool nextSavedBene();
  // The bene associated with the current song, if any.
  bool pickSongBene();
  // At window creation: the song's bene, or else the next saved one.
  void chooseFirstBene();
  // After the live bene was saved under `name`: its plain name again (generation 0).
  void renameLive(std::string_view name);
  // The titles and the input window follow the live bene again (FrontEnd::beneChanged), the
  // frame rate is counted afresh and the sound the benes need is found again.
  void updateTitle();

  // --- Input, in frame coordinates.
  // Restarts the timers; in breed mode a child under `at` becomes the parent, else mutates.
  void leftClick(Point at);
  // Restarts the timers and loads the next saved bene.
  void rightClick();
  // One notch is 120 units: away from the user (positive) undoes, towards it acts like a left
  // click at `pointer`.
  void wheel(int32_t delta, Point pointer);

  // --- Breed mode, scale, the screen.
  void setBreedMode(bool on);
  void changeScale(bool up);
  // The screen changed (full screen entered or left, its depth): the live bene is set up again
  // for the new kind of surface.
  void setView(ViewMode view);
  void setForceThreads(bool on);

  // --- The frame.
  // The host's Render: the host's sound, the benes rendered at `pointer`, `paint` (which
  // composes through compose()), then a running recording takes the picture. False, painting
  // nothing, when the lock stayed busy for 100 ms or no bene rendered.
  bool frame(Point pointer, const std::function<void()>& paint);
  // What compose() did.
  struct Composed {
    bool done = false;     // false: the lock was busy and the canvas is as it was
    bool hasBene = false;
    std::string overlay;   // the frame-rate text, when it is to be shown
  };
  // Composes the picture into `canvas`. `fromFrame` for the paint of a frame: it waits for the
  // lock and moves the cross-fade on; an exposure waits 10 ms and shows the state as it is.
  Composed compose(const Canvas& canvas, bool fromFrame, Point pointer);
  // The save dialog's live preview takes the host's sound too.
  void copySoundForPreview();

  // --- Automation and songs.
  // Re-arms the restart timer, then the mutate timer: automation waits a full period after the
  // user's last action.
  void restartTimers();
  void killTimers();
  // At window creation: the song check every 500 ms and both automation timers.
  void startTimers();
  // A tick of timer `id` (666, 667, 669); automatic changes happen only when `automationAllowed`
  // (no dialog open, the input window without the keyboard).
  void timerFired(int id, bool automationAllowed);
  void setResetOnSongChange(bool on);
  // At window creation: the live flag from its setting, the song playing not yet seen.
  void startSongWatch();

  // --- The source picture.
  // At window creation: the image directory scanned and the default picture loaded.
  void loadStartPicture();
  void loadDefaultPicture();
  void openSourceImage(const std::string& path);
  // A decoded picture as the source, within the same size limit as files; false when it cannot
  // be converted.
  bool showPicture(const media::PackedBitmap& picture);
  // Scans the image directory again, shuffles it and shows its first picture.
  void loadRandomSourceImage();
  // The previous (-1) or next (+1) picture of the image list, wrapping around.
  void stepSourceImage(int step);

  // --- Recording.
  // Records the coming frames into `path` (media::kGifAnimation or kAviAnimation) until the
  // recording's frames are written; false when it could not start (the writer says why).
  bool startRecording(const std::string& path, int type, media::AviEncoder encoder);
  bool recording() const;
  int32_t animationFrames() const;
  int32_t animationFps() const;
  void setAnimationFormat(int32_t frames, int32_t fps);

  // --- The live bene, as copies.
  std::optional<LiveBene> live() const;
  // A record of the live bene (its text, name and associations); null without one.
  std::unique_ptr<library::BeneRecord> liveRecord() const;
  // The live bene's picture into `into`; false without one.
  bool copyLivePicture(surface::ImageSurface& into) const;
  // Its text with `separator`, at most kMaxTitleText bytes; empty without a live bene.
  std::string liveText(std::string_view separator) const;
  // "Zarno", then " - " and the live bene's name when there is one.
  std::string title() const;
  // Writes the live bene's code listing to "zarno.asm".
  void disassemble();
  std::vector<std::string> liveSongs() const;
  // The current song joins the live bene's associations; false when the host names none.
  bool associateCurrentSong();
  // The live bene's association with `song` goes (after the user said yes).
  void removeLiveSong(std::string_view song);

  // --- Queries of the state.
  ViewScale scale() const;
  bool breedMode() const;
  bool forceThreads() const;
  bool need0() const;
  bool need1() const;
  size_t undoCount() const;
  bool hasPrevious() const;
  int32_t transitionFrame() const;
  int restartTimerId() const;
  int mutateTimerId() const;
  bool resetOnSongChange() const;
  int64_t skippedFrames() const;
  int64_t paintedFrames() const;
  // The client area the picture wants (fitWindow); empty without a live bene.
  Size wantedClientSize() const;
  Rect breedParentRect() const;
  // Child `index`'s cell; empty out of breed mode or without that child.
  Rect cellRect(int index) const;
  int cellAt(Point point) const;
  // A child's text, for tests; empty without that child.
  std::string childText(int index) const;
  bool hasChild(int index) const;
  double frameRate() const;
  void resetFrameRate();

  // --- Settings, library, host.
  // The settings as they are now; read them between operations (rule 5).
  const settings::Settings& settings() const { return settings_; }
  // Changes the settings under the lock; what depends on them (the picture's scaling and
  // folder, the frame-rate counter) follows.
  void changeSettings(const std::function<void(settings::Settings&)>& change);
  const library::BeneLibrary& library() const { return library_; }
  library::BeneLibrary& library() { return library_; }
  // A window changed the library: the restart order is rebuilt.
  void libraryChanged();
  const surface::ImageSurface& sourceImage() const { return sourceImages_.sourceImage(); }
  std::string imageDirectory() const;
  std::string settingsFilePath() const;
  bool hasHostWindow() const;
  uint32_t hostVersion() const;
  bool hostSupportsPlaylist() const;
  int32_t playlistPosition() const;
  std::optional<std::string> currentPlaylistFile() const;
  std::optional<std::string> currentPlaylistTitle() const;
  void sendHostCommand(int id);
  void sendQuit(int exitCode);
  net::MasterLink& masterLink() { return masterLink_; }
  net::SlaveLink& slaveLink() { return slaveLink_; }
  // Send To Slave: the live bene to the slave, in master mode.
  bool sendToSlave();

  // A message of the layers below (platform::showMessage and showNotice): shown after the
  // lock is released (rule 3).
  void report(CoreMessage message);

 private:
  class Operation;
  struct QueuedEvent {
    enum class Kind { Timer, Fit, Message, BeneChanged } kind = Kind::BeneChanged;
    TimerArming timer{};
    Size client{};
    bool allowShrink = false;
    bool allowGrow = false;
    CoreMessage message{};

    static QueuedEvent arm(TimerArming timer) { return {Kind::Timer, timer}; }
    static QueuedEvent fit(Size client, bool allowShrink, bool allowGrow) {
      return {Kind::Fit, {}, client, allowShrink, allowGrow};
    }
    static QueuedEvent say(CoreMessage message) { return {Kind::Message, {}, {}, false, false, std::move(message)}; }
    static QueuedEvent beneChanged() { return {}; }
  };

  bool onHostThread() const { return std::this_thread::get_id() == hostThread_.load(); }
  void flushEvents() const;
  void deliver(const QueuedEvent& event) const;
  void queue(QueuedEvent event) const;
  void queueFit(bool allowShrink, bool allowGrow);
  void armTimer(int id, int seconds);
  void pushUndoEntry();
  StageSource stageSource() const;
  void resetLive();
  void regenerateChildren();
  void sourcePictureChanged();
  void computeNeeds();
  void breedClick(Point at);
  void checkSong(bool automationAllowed);
  bool loadEmbeddedCover(const std::string& songPath);
  void takeFromLinks();
  void feedRecording();
  void loadSettingsFile();
  void saveSettingsFile();

  FrontEnd* frontEnd_;
  std::unique_ptr<HostLink> host_;
  mutable std::recursive_timed_mutex lock_;
  // The operations under way on the thread that holds lock_ (guarded by it).
  mutable int depth_ = 0;
  std::atomic<std::thread::id> hostThread_;
  // The events waiting for the host's thread; their own small lock, so that any thread queues
  // without waiting for an operation.
  mutable std::mutex eventsLock_;
  mutable std::vector<QueuedEvent> events_;
  mutable bool flushing_ = false;  // the host's thread only

  settings::Settings settings_;
  media::SourceImages sourceImages_;
  library::BeneLibrary library_;
  library::BeneView restartOrder_;
  int32_t restartCursor_ = 0;
  library::SongAssociations liveSongs_;
  BeneStage stage_;
  UndoHistory undoHistory_;
  bool hasUndoHistory_ = false;
  bool undoing_ = false;
  FrameRateCounter frameRate_;
  int64_t skippedFrames_ = 0;
  int64_t paintedFrames_ = 0;
  ViewScale scale_;
  ViewMode view_;
  bool forceThreads_ = false;
  bool need0_ = false;
  bool need1_ = false;
  AutomationTimers timers_;
  SongWatch songWatch_;
  bool resetOnSongChange_ = false;
  std::unique_ptr<media::AnimationWriter> animationWriter_;
  int32_t animationFrames_ = 50;
  int32_t animationFps_ = 10;
  bool shutDown_ = false;
  bool masterBeneFailureSaid_ = false;
  net::MasterLink masterLink_;
  net::SlaveLink slaveLink_;
};

}  // namespace zarno::visual
