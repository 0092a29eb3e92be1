/*
 * Ties the live bene, its picture, undo history, timers, links and recording together behind one
 * re-entrant lock. A public call opens an Operation, changes state and queues events; the front
 * end hears of them when the host's thread releases its outermost hold. Benes from the library,
 * the undo history and the slave link all go through setBene, which compiles first and replaces
 * the live one only on success. frame renders, paints and then feeds the recording in a single
 * hold. Helpers without an Operation of their own, such as checkSong or regenerateChildren, count
 * on the caller's.
 */
#include "visual/visual_core.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "codegen/band_pool.h"
#include "language/parse_error.h"
#include "language/random_generator.h"
#include "library/library_files.h"
#include "platform/message_sink.h"
#include "render/bene_listing.h"
#include "render/load_failure.h"
#include "sound/embedded_picture.h"
#include "visual/product.h"
#include "visual/run_seed.h"

namespace zarno::visual {

// One operation's hold of the lock (rule 1 of visual_core.h). When the host's thread lets go of
// its outermost hold, the events raised meanwhile go out (rule 3).
class VisualCore::Operation {
 public:
  // Waits without limit. Public methods call each other freely, so the same thread must be able to
  // take the lock again; depth_ counts those nested holds.
  explicit Operation(const VisualCore& core) : core_(core) {
    core_.lock_.lock();
    enter();
  }
  // Gives up after the given wait. The caller has to ask owns() before touching state, since a
  // failed attempt leaves an object that holds nothing.
  Operation(const VisualCore& core, std::chrono::milliseconds wait) : core_(core) {
    if (core_.lock_.try_lock_for(wait)) enter();
  }
  ~Operation() {
    if (!owns_) return;
    // The depth is read and lowered while the lock is still held; after the unlock another thread
    // may already be changing it.
    const bool outermost = --core_.depth_ == 0;
    core_.lock_.unlock();
    // Delivery happens after the unlock, so a front end that takes its time does not keep other
    // threads out. The flushing_ test stops a call made from inside a delivery from starting a
    // second, nested flush.
    if (outermost && core_.onHostThread() && !core_.flushing_) core_.flushEvents();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool owns() const { return owns_; }

 private:
  void enter() {
    owns_ = true;
    ++core_.depth_;
  }

  const VisualCore& core_;
  bool owns_ = false;
};

namespace {

void messageToStandardError(const CoreMessage& message) {
  // The conditional makes a temporary string in either case, and binding it to a const reference
  // keeps it alive to the end of the function.
  const std::string& caption = message.caption.empty() ? std::string(kProductName) : message.caption;
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.text.c_str());
}

}  // namespace

// The thread that constructs the core counts as the host's thread until start names another. The
// callbacks capture this, so the core has to stay at one address while the links and the source
// images exist.
VisualCore::VisualCore(FrontEnd* frontEnd)
    : frontEnd_(frontEnd),
      host_(std::make_unique<HostLink>()),
      hostThread_(std::this_thread::get_id()),
      sourceImages_([this] { sourcePictureChanged(); }),
      masterLink_([this](const net::LinkMessage& m) { report(CoreMessage::link(m.caption, m.text)); }),
      slaveLink_([this](const net::LinkMessage& m) { report(CoreMessage::link(m.caption, m.text)); }) {}

VisualCore::~VisualCore() = default;

// --- Events.

void VisualCore::queue(QueuedEvent event) const {
  // Events have a lock of their own, which lets a thread without the core's lock add one.
  std::lock_guard guard(eventsLock_);
  events_.push_back(std::move(event));
}

void VisualCore::flushEvents() const {
  flushing_ = true;
  for (;;) {
    std::vector<QueuedEvent> batch;
    {
      std::lock_guard guard(eventsLock_);
      // The swap takes the whole batch and leaves the queue empty, so eventsLock_ is free again
      // during delivery and the front end can queue more without a deadlock. Events keep the order
      // in which they were queued.
      batch.swap(events_);
    }
    if (batch.empty()) break;
    // A front end that calls the core from here queues behind these; this loop takes them next.
    for (const QueuedEvent& event : batch) deliver(event);
  }
  flushing_ = false;
}

void VisualCore::deliver(const QueuedEvent& event) const {
  if (frontEnd_ == nullptr) {
    if (event.kind == QueuedEvent::Kind::Message) messageToStandardError(event.message);
    return;
  }
  switch (event.kind) {
    case QueuedEvent::Kind::Timer:
      frontEnd_->armTimer(event.timer);
      break;
    case QueuedEvent::Kind::Fit:
      frontEnd_->fitWindow(event.client, event.allowShrink, event.allowGrow);
      break;
    case QueuedEvent::Kind::Message:
      frontEnd_->showMessage(event.message);
      break;
    case QueuedEvent::Kind::BeneChanged:
      frontEnd_->beneChanged();
      break;
  }
}

void VisualCore::report(CoreMessage message) {
  if (!onHostThread()) {
    // Another thread never waits for the lock: the host's thread shows it after its next hold.
    queue(QueuedEvent::say(std::move(message)));
    return;
  }
  // On the host's thread the hold is there for its end: if it is the outermost one, the message
  // goes out as op is destroyed, and if not, with the enclosing operation.
  Operation op(*this);
  queue(QueuedEvent::say(std::move(message)));
}

void VisualCore::queueFit(bool allowShrink, bool allowGrow) {
  // The size wanted now: a step that sets the bene up again later asks for the size it had.
  const Size client = stage_.wantedClientSize(scale_.zoom);
  if (client.empty()) return;
  queue(QueuedEvent::fit(client, allowShrink, allowGrow));
}

void VisualCore::armTimer(int id, int seconds) { queue(QueuedEvent::arm(timers_.arm(id, seconds))); }

// --- Life.

void VisualCore::start(std::unique_ptr<HostLink> host) {
  Operation op(*this);
  // Set inside the hold, so the end of this very operation already flushes on the new host thread.
  hostThread_ = std::this_thread::get_id();
  // A null host is replaced by a plain HostLink, which is why the rest of the code uses host_
  // without a null check.
  host_ = host != nullptr ? std::move(host) : std::make_unique<HostLink>();
  undoHistory_.clear();
  hasUndoHistory_ = true;
  shutDown_ = false;
  language::seedAllThreads(runSeed());
  loadSettingsFile();
}

void VisualCore::loadSettingsFile() {
  platform::IniStore store(host_->settingsFilePath());
  // Decided before loadSettings runs, because its callback may fill the library. A repeated start
  // therefore keeps a library that already has benes or a user path.
  const bool firstLoad = library_.count() == 0 && !library_.userPath();
  settings::loadSettings(settings_, store, [this, firstLoad](const std::string& userLibraryPath) {
    if (firstLoad) library::loadBeneLibrary(library_, userLibraryPath);
    // The order is attached and rebuilt even when the library was not loaded again, so
    // nextSavedBene works on its present contents.
    restartOrder_.attach(&library_);
    restartOrder_.setSort(library::SortKey::Shuffle, true);
    restartOrder_.rebuild();
  });
  sourceImages_.setScaleImage256(settings_.scaleImage256 != 0);
  sourceImages_.setImageDirectory(settings_.imageDirectory);
  // The setup dialog offers the port and the machine of the last run; neither end starts.
  slaveLink_.setPort(settings_.masterSlavePort);
  if (!settings_.slaveMachine.empty() && !masterLink_.slaveMachine()) {
    masterLink_.rememberSlaveMachine(settings_.slaveMachine);
  }
  if (!slaveLink_.listening()) slaveLink_.rememberAcceptFrom(settings_.slaveAcceptFrom);
}

void VisualCore::saveSettingsFile() {
  // The picture directory and the link state live in their own objects while the program runs;
  // settings_ gets them here, just before it is written.
  settings_.imageDirectory = sourceImages_.imageDirectory();
  settings_.masterSlavePort = slaveLink_.port();
  settings_.slaveMachine = masterLink_.slaveMachine().value_or(std::string());
  settings_.masterEnabled = masterLink_.enabled() ? 1 : 0;
  settings_.slaveEnabled = slaveLink_.enabled() ? 1 : 0;
  settings_.slaveAcceptFrom = slaveLink_.acceptFrom();
  platform::IniStore store(host_->settingsFilePath());
  settings::saveSettings(settings_, store, [this] {
    if (library_.userPath()) library::saveBeneLibrary(library_);
  });
}

void VisualCore::saveSettings() {
  Operation op(*this);
  saveSettingsFile();
}

// Settings are written on every call, but the teardown runs once: the first call returns true and
// later ones false, until start clears shutDown_.
bool VisualCore::shutdown() {
  Operation op(*this);
  saveSettingsFile();
  if (shutDown_) return false;
  shutDown_ = true;
  killTimers();
  slaveLink_.setEnabled(false);
  undoHistory_.clear();
  // From here on pushUndoEntry does nothing, so the cleared history stays empty until start.
  hasUndoHistory_ = false;
  stage_.clear();
  codegen::BandPool::instance().stopAll();
  return true;
}

bool VisualCore::shutDown() const {
  Operation op(*this);
  return shutDown_;
}

// --- Benes.

StageSource VisualCore::stageSource() const { return {&sourceImages_.sourceImage(), scale_.divisor}; }

void VisualCore::pushUndoEntry() {
  if (!hasUndoHistory_ || stage_.live() == nullptr) return;
  // The record is a copy with the songs tied to the bene at this moment. Push refuses it when the
  // newest entry has the same text, so repeated calls for an unchanged bene add one entry.
  undoHistory_.push(library::toBeneRecord(*stage_.live(), liveSongs_));
}

bool VisualCore::setBene(std::string_view text, std::string_view name, bool showErrors) {
  Operation op(*this);
  // The new bene is compiled before anything changes: a text that does not compile leaves the
  // live bene running, its undo history and title as they were.
  auto next = std::make_unique<render::BeneRenderer>();
  // The arguments are views that need not end in a null character, while loadBene takes a C string
  // for the name, hence the copies.
  std::string textCopy(text);
  const std::string nameCopy(name);
  language::ParseError error;
  if (!next->loadBene(nameCopy.c_str(), textCopy, error)) {
    const std::string why = render::loadFailureText(*next, error);
    // The timers wait while the message is up: they are killed before it and armed after it.
    killTimers();
    if (showErrors) platform::showMessage(why);
    restartTimers();
    return false;
  }
  // Has to come before present, while stage_.live() is still the bene being left. During an undo
  // it is skipped, see undo.
  if (!undoing_) pushUndoEntry();
  // An 8-bit screen cannot show a blend: there the old bene simply goes.
  const bool fade = !(view_.fullScreen && view_.bitsPerPixel == 8);
  // The old bene's sound needs no longer hold; updateTitle works out the new ones once the stage
  // has the new bene.
  need0_ = need1_ = false;
  if (!stage_.present(std::move(next), fade, stageSource())) return false;
  liveSongs_.clear();
  // Name and text are still read here, after the stage has changed benes. Callers must therefore
  // pass views whose storage outlives the old live bene.
  library::carryAssociations(library_, name, text, liveSongs_);
  regenerateChildren();
  updateTitle();
  return true;
}

void VisualCore::resetLive() { stage_.resetLive(stageSource()); }

void VisualCore::regenerateChildren() {
  // Outside breed mode this returns before computeNeeds, so callers that need fresh sound flags
  // there ask for them separately.
  if (!stage_.breedMode() || stage_.live() == nullptr) return;
  stage_.regenerateChildren(stageSource(), settings_.mutationRate, forceThreads_);
  computeNeeds();
}

void VisualCore::sourcePictureChanged() {
  Operation op(*this);
  // Every bene image has the source picture's size: the window and the children follow it.
  if (!stage_.resetLive(stageSource())) return;
  queueFit(true, true);
  regenerateChildren();
}

void VisualCore::mutate() {
  Operation op(*this);
  // Taken before the change, because mutateRenderer alters the live bene in place. In breed mode
  // the live bene stays and just the children are renewed, so a second call finds the same text on
  // top and adds no entry.
  pushUndoEntry();
  if (render::BeneRenderer* live = stage_.live()) {
    if (!stage_.breedMode()) live->mutateRenderer(settings_.mutationRate, true);
    regenerateChildren();
    if (settings_.loadRandomImage) sourceImages_.nextImage();
  }
  updateTitle();
}

void VisualCore::undo() {
  Operation op(*this);
  const library::BeneRecord* entry = undoHistory_.top();
  if (entry == nullptr) return;
  // Keeps setBene from pushing the bene being left. With A on top of B and C live, setBene shows A
  // and pop removes A, leaving B for the next undo. Had C been pushed, pop would remove C and the
  // next undo would find A again.
  undoing_ = true;
  setBene(entry->beneTextOrEmpty(), entry->nameText(), false);
  // Popped only now, because setBene reads its text and name from the entry. The entry goes even
  // when setBene fails, so the next undo moves on to the one below.
  undoHistory_.pop();
  undoing_ = false;
}

bool VisualCore::nextSavedBene() {
  Operation op(*this);
  if (restartOrder_.count() == 0) return false;
  // A missing record or one that does not compile is passed over without a message. The attempt
  // limit ends the search in a library where nothing compiles.
  for (int attempt = 0; attempt < kSavedBeneAttempts; ++attempt) {
    restartCursor_ += 1;
    // With 3 records and the cursor at 2, the step gives 3, so the order is rebuilt and starts at
    // 0. The same test catches a cursor left beyond the end of an order that has become shorter.
    if (restartCursor_ >= static_cast<int32_t>(restartOrder_.count())) {
      restartOrder_.rebuild();
      restartCursor_ = 0;
      if (restartOrder_.count() == 0) return false;
    }
    const library::BeneRecord* record = restartOrder_.record(static_cast<size_t>(restartCursor_));
    if (record != nullptr && setBene(record->beneTextOrEmpty(), record->nameText(), false)) return true;
  }
  return false;
}

bool VisualCore::pickSongBene() {
  Operation op(*this);
  if (!host_->hostSupportsPlaylistFiles()) return false;
  std::string file;
  if (!host_->currentPlaylistFile(file)) return false;
  // No record for the song gives false, and the callers then fall back on the saved benes.
  const library::BeneRecord* record = library::chooseSongBene(restartOrder_, &file);
  return record != nullptr && setBene(record->beneTextOrEmpty(), record->nameText(), false);
}

void VisualCore::chooseFirstBene() {
  Operation op(*this);
  if (!pickSongBene()) nextSavedBene();
}

void VisualCore::renameLive(std::string_view name) {
  Operation op(*this);
  if (render::BeneRenderer* live = stage_.live()) {
    live->setName(name);
    live->setGeneration(0);
  }
}

// Bit 0 and bit 1 of the stage's flags decide which sound data frame asks the host for: flags of 2
// clear need0_ and set need1_.
void VisualCore::computeNeeds() {
  const uint32_t flags = stage_.soundFlags();
  need0_ = (flags & 1u) != 0;
  need1_ = (flags & 2u) != 0;
}

void VisualCore::updateTitle() {
  Operation op(*this);
  // The rate measured so far belongs to the bene before.
  frameRate_.reset();
  computeNeeds();
  queue(QueuedEvent::beneChanged());
}

// --- Input.

void VisualCore::breedClick(Point at) {
  // A negative index means that no child was hit: the parent stays and a new set of children is
  // bred from it. After a hit the old parent goes to the undo history before the child takes its
  // place.
  const int hit = stage_.cellAt(at);
  if (hit >= 0) {
    pushUndoEntry();
    stage_.promoteChild(hit, stageSource());
  }
  regenerateChildren();
  updateTitle();
}

void VisualCore::leftClick(Point at) {
  Operation op(*this);
  restartTimers();
  if (stage_.breedMode()) {
    breedClick(at);
  } else {
    mutate();
  }
}

void VisualCore::rightClick() {
  Operation op(*this);
  restartTimers();
  nextSavedBene();
}

void VisualCore::wheel(int32_t delta, Point pointer) {
  Operation op(*this);
  restartTimers();
  // A delta of zero counts as a click, like a negative one.
  if (delta > 0) {
    undo();
  } else {
    leftClick(pointer);
  }
}

// --- Breed mode, scale, the screen.

void VisualCore::setBreedMode(bool on) {
  Operation op(*this);
  // Setting the mode it already has must not breed new children or fit the window.
  if (stage_.breedMode() == on) return;
  stage_.setBreedMode(on);
  regenerateChildren();
  queueFit(true, true);
  // Needed when the mode goes off, since regenerateChildren then returns before it reaches the
  // flags.
  computeNeeds();
}

void VisualCore::changeScale(bool up) {
  Operation op(*this);
  if (stage_.live() == nullptr) return;
  const ScaleStep step = stepScale(scale_, up);
  // Stored first, because both queueFit and resetLive read scale_.
  scale_ = step.scale;
  // The window follows the picture as it is before the bene is set up at the new divisor.
  if (step.fitWindow) queueFit(step.allowShrink, step.allowGrow);
  resetLive();
  if (stage_.breedMode()) {
    // In breed mode the window is fitted again once the bene is set up, whatever the step asked
    // for, and the children are bred anew at the new divisor.
    queueFit(true, true);
    regenerateChildren();
  }
  frameRate_.reset();
}

void VisualCore::setView(ViewMode view) {
  Operation op(*this);
  view_ = view;
  resetLive();
}

void VisualCore::setForceThreads(bool on) {
  Operation op(*this);
  forceThreads_ = on;
  frameRate_.reset();
}

// --- The frame.

bool VisualCore::frame(Point pointer, const std::function<void()>& paint) {
  // The wait is bounded, so a frame that cannot get the lock in time is counted as skipped and
  // dropped.
  Operation op(*this, kFrameWait);
  if (!op.owns()) {
    ++skippedFrames_;
    return false;
  }
  const bool browser = settings_.browserShown != 0;
  // The browser shows both kinds of data, so while it is open both are copied, whatever the bene
  // needs.
  host_->copySoundData(need0_ || browser, need1_ || browser);
  if (!stage_.render(pointer, forceThreads_, settings_.animateAll != 0)) return false;
  frameRate_.tick();
  // Runs with the lock held. A compose called from here on the same thread nests in this hold and
  // shows exactly the frame just rendered.
  if (paint) paint();
  ++paintedFrames_;
  // Comes after the rendering has succeeded, so a frame that failed or was skipped is not written
  // to the recording.
  feedRecording();
  return true;
}

VisualCore::Composed VisualCore::compose(const Canvas& canvas, bool fromFrame, Point pointer) {
  // Operation can be neither copied nor moved, so the optional lets the branch below choose the
  // constructor and still hold the lock to the end of the function.
  std::optional<Operation> op;
  if (fromFrame) {
    op.emplace(*this);
  } else {
    op.emplace(*this, kPaintWait);
    // A frame is being rendered elsewhere: what the window shows stays.
    if (!op->owns()) return {};
  }
  CompositionStyle style;
  style.zoom = scale_.zoom;
  style.stretch = settings_.stretchToWindow != 0;
  style.kaleidoscope = settings_.kaleidoscope != 0;
  // In a window the style has 24 colour bits and as565 off. Full screen has 16 colour bits at
  // every depth, and as565 is on only when the mode itself has 16 bits per pixel.
  style.colourBits = view_.fullScreen ? 16 : 24;
  style.as565 = view_.fullScreen && view_.bitsPerPixel == 16;
  // Paints that no frame asked for (exposure, resizing) show the state without moving it on.
  stage_.compose(canvas, style, fromFrame);
  Composed composed{true, stage_.live() != nullptr, {}};
  if (settings_.displayFrameRate) {
    const int32_t t = stage_.live() != nullptr ? stage_.live()->frameCount() : 0;
    composed.overlay = frameRateText(frameRate_.rate(), t, pointer.x, pointer.y);
  }
  return composed;
}

void VisualCore::copySoundForPreview() {
  Operation op(*this);
  host_->copySoundDataForPreview(true, true);
}

// --- Automation and songs.

void VisualCore::restartTimers() {
  Operation op(*this);
  // Both timers start over with the seconds set now, so a click or a wheel step puts off the next
  // automatic change by a full interval.
  armTimer(kRestartTimerId, settings_.autoRestartSeconds);
  armTimer(kMutateTimerId, settings_.autoMutateSeconds);
}

void VisualCore::killTimers() {
  Operation op(*this);
  // The kill orders go through the same queue as the armings, so a kill followed by restartTimers
  // reaches the front end in that order.
  for (const TimerArming& arming : timers_.kill()) queue(QueuedEvent::arm(arming));
}

void VisualCore::startTimers() {
  Operation op(*this);
  // Queued directly, not through timers_, so restartTimers leaves the song check running as it is.
  queue(QueuedEvent::arm({kSongCheckTimerId, kSongCheckMilliseconds}));
  restartTimers();
}

void VisualCore::timerFired(int id, bool automationAllowed) {
  Operation op(*this);
  const TimerAction action = timerAction(id, automationAllowed);
  // Re-armed before the action runs, with the interval set at this moment.
  if (action.rearmMutate) armTimer(kMutateTimerId, settings_.autoMutateSeconds);
  if (action.nextSavedBene) nextSavedBene();
  if (action.mutate) mutate();
  if (action.checkSong) checkSong(automationAllowed);
  if (action.takeFromLinks) takeFromLinks();
}

void VisualCore::setResetOnSongChange(bool on) {
  Operation op(*this);
  resetOnSongChange_ = on;
  // Marks the position playing now, so that later checks compare against it from the moment the
  // option goes on.
  if (on && host_->hostSupportsPlaylist()) songWatch_.markSeen(host_->playlistPosition());
}

void VisualCore::startSongWatch() {
  Operation op(*this);
  setResetOnSongChange(settings_.resetOnSongChange != 0);
  // Has to come last, because the call above may have marked the current position as seen.
  songWatch_.forget();
}

bool VisualCore::loadEmbeddedCover(const std::string& songPath) {
  const int32_t limit = sourceImages_.scaleImage256() ? media::kScaledPictureSize : media::kUnlimited;
  const std::optional<media::PackedBitmap> picture = sound::readEmbeddedPicture(songPath, limit);
  return picture && sourceImages_.loadSourceBitmap(*picture);
}

void VisualCore::checkSong(bool automationAllowed) {
  if (!host_->hasHostWindow()) return;
  // The check runs before automationAllowed is looked at, so the picture follows a new song even
  // while bene changes are held back.
  if (songWatch_.check(host_->playlistPosition()) != SongWatch::Change::NewSong) return;
  std::string file;
  // A picture in the song's tags stands in for a missing cover file.
  const bool cover = settings_.autoLoadCover && host_->currentPlaylistFile(file) &&
                     (sourceImages_.loadCoverImage(file) || (settings_.useId3Tags && loadEmbeddedCover(file)));
  if (!cover) sourceImages_.loadDefaultImage();
  // While changes wait the position is recorded all the same, so this song is not acted on later.
  if (automationAllowed && !pickSongBene() && resetOnSongChange_) {
    armTimer(kMutateTimerId, settings_.autoMutateSeconds);
    nextSavedBene();
  }
}

void VisualCore::takeFromLinks() {
  // One message and one record are taken per call; what else has arrived waits for the next timer.
  if (std::optional<net::LinkMessage> message = masterLink_.takeMessage()) {
    report(CoreMessage::link(message->caption, message->text));
  }
  std::unique_ptr<library::BeneRecord> record = slaveLink_.takePendingRecord();
  if (record == nullptr) return;
  // Tried first on a renderer of its own for the reason to say; setBene keeps the bene shown
  // either way, on a slave that nobody may be watching.
  render::BeneRenderer trial;
  std::string text(record->beneTextOrEmpty());
  const std::string name(record->nameText());
  language::ParseError error;
  if (!trial.loadBene(name.c_str(), text, error)) {
    const std::string why = render::loadFailureText(trial, error);
    std::fprintf(stderr, "Zarno: slave link: the bene \"%s\" from the master does not compile: %s\n", name.c_str(),
                 why.c_str());
    // Said once: a later one only replaces the text while the note is still up.
    report(CoreMessage::note(
        "The bene \"" + name + "\" from the master does not compile, so the bene shown goes on.\n\n" + why,
        masterBeneFailureSaid_));
    masterBeneFailureSaid_ = true;
    return;
  }
  setBene(record->beneTextOrEmpty(), record->nameText(), false);
}

// --- The source picture.

void VisualCore::loadStartPicture() {
  Operation op(*this);
  sourceImages_.scanImageDirectory();
  sourceImages_.loadDefaultImage();
}

void VisualCore::loadDefaultPicture() {
  Operation op(*this);
  sourceImages_.loadDefaultImage();
}

void VisualCore::openSourceImage(const std::string& path) {
  Operation op(*this);
  // A picture that fails to load causes no new scan.
  if (sourceImages_.loadSourceImage(path)) sourceImages_.scanImageDirectory();
}

bool VisualCore::showPicture(const media::PackedBitmap& picture) {
  Operation op(*this);
  return sourceImages_.loadSourceBitmap(picture);
}

void VisualCore::loadRandomSourceImage() {
  Operation op(*this);
  sourceImages_.scanImageDirectory();
  // Nothing is drawn by lot here: entry 0 of the fresh scan is shown, so the order the scan leaves
  // decides the picture.
  sourceImages_.showImage(0);
}

void VisualCore::stepSourceImage(int step) {
  Operation op(*this);
  // Only the sign counts: 5 moves one picture forward, as 0 does.
  if (step < 0) {
    sourceImages_.previousImage();
  } else {
    sourceImages_.nextImage();
  }
}

// --- Recording.

bool VisualCore::startRecording(const std::string& path, int type, media::AviEncoder encoder) {
  Operation op(*this);
  render::BeneRenderer* live = stage_.live();
  // One recording at a time, and only with a picture to take the format from: open is given the
  // current surface's block.
  if (animationWriter_ != nullptr || live == nullptr || live->currentSurface().isEmpty()) return false;
  std::unique_ptr<media::AnimationWriter> writer = media::createAnimationWriter(type, encoder);
  if (writer == nullptr) return false;
  // The recording starts at the bene's beginning.
  live->setFrameCount(0);
  const std::span<const uint8_t> block = live->currentSurface().block();
  // The rate is raised to at least 1, so 0 or a negative setting records at one frame per second.
  if (!writer->open(path, block, {}, 1, media::frameDelayForFps(std::max(animationFps_, 1)), animationFrames_)) {
    if (!writer->error().empty()) platform::showMessage(writer->error());
    return false;
  }
  // Kept only after open has succeeded, so feedRecording never meets a writer that is not open.
  animationWriter_ = std::move(writer);
  return true;
}

void VisualCore::feedRecording() {
  render::BeneRenderer* live = stage_.live();
  if (animationWriter_ == nullptr || live == nullptr) return;
  const int result = animationWriter_->writeFrame(live->currentSurface().block());
  if (result == media::kFrameWritten) return;
  // Close is tried only after the last frame. Another result, or a close that fails, counts as an
  // error.
  const bool finished = result == media::kLastFrameWritten && animationWriter_->close();
  // Copied before the reset destroys the writer. The writer goes before the message, so a call
  // made while the message is up finds no recording running.
  const std::string reason = animationWriter_->error();
  animationWriter_.reset();
  if (finished) {
    platform::showNotice("Finished writing animation");
  } else {
    // The writer knows why (a full disk, a file grown past a limit): the user should too.
    platform::showMessage("There was an error writing animation" + (reason.empty() ? std::string() : "\n\n" + reason));
  }
}

bool VisualCore::recording() const {
  Operation op(*this);
  return animationWriter_ != nullptr;
}

int32_t VisualCore::animationFrames() const {
  Operation op(*this);
  return animationFrames_;
}

int32_t VisualCore::animationFps() const {
  Operation op(*this);
  return animationFps_;
}

void VisualCore::setAnimationFormat(int32_t frames, int32_t fps) {
  Operation op(*this);
  animationFrames_ = frames;
  animationFps_ = fps;
}

// --- The live bene, as copies.

std::optional<LiveBene> VisualCore::live() const {
  Operation op(*this);
  const render::BeneRenderer* live = stage_.live();
  if (live == nullptr) return std::nullopt;
  // The values are copied under the lock, so the caller can use them after the live bene has been
  // replaced.
  return LiveBene{live->beneText(), live->displayName(), stage_.liveSize(), live->frameCount(), live->flags()};
}

std::unique_ptr<library::BeneRecord> VisualCore::liveRecord() const {
  Operation op(*this);
  if (stage_.live() == nullptr) return nullptr;
  return library::toBeneRecord(*stage_.live(), liveSongs_);
}

bool VisualCore::copyLivePicture(surface::ImageSurface& into) const {
  Operation op(*this);
  return stage_.live() != nullptr && !stage_.live()->currentSurface().isEmpty() &&
         into.copyFrom(stage_.live()->currentSurface());
}

std::string VisualCore::liveText(std::string_view separator) const {
  Operation op(*this);
  std::string text = stage_.live() != nullptr ? stage_.live()->beneText(separator) : std::string();
  // Cut by bytes, since size and resize of a std::string count those.
  if (text.size() > static_cast<size_t>(kMaxTitleText)) text.resize(kMaxTitleText);
  return text;
}

std::string VisualCore::title() const {
  Operation op(*this);
  std::string title = kProductName;
  if (stage_.live() != nullptr) title += " - " + stage_.live()->displayName();
  return title;
}

void VisualCore::disassemble() {
  Operation op(*this);
  if (const render::BeneRenderer* live = stage_.live()) render::writeDisassembly(*live);
}

std::vector<std::string> VisualCore::liveSongs() const {
  Operation op(*this);
  return {liveSongs_.begin(), liveSongs_.end()};
}

bool VisualCore::associateCurrentSong() {
  Operation op(*this);
  std::string file;
  if (!host_->currentPlaylistFile(file) || file.empty()) return false;
  liveSongs_.add(library::canonicalSongPath(file));
  // True means that the host named a song file, not that the list grew: the result of add is not
  // looked at.
  return true;
}

void VisualCore::removeLiveSong(std::string_view song) {
  Operation op(*this);
  // The song is passed on as given, while associateCurrentSong stores canonical paths; the entries
  // of liveSongs have the stored form.
  liveSongs_.remove(song);
}

// --- Queries.

ViewScale VisualCore::scale() const {
  // A query takes the full hold too, so it waits for a frame being rendered on another thread. On
  // the host's thread its end can also deliver queued events, const or not.
  Operation op(*this);
  return scale_;
}

bool VisualCore::breedMode() const {
  Operation op(*this);
  return stage_.breedMode();
}

bool VisualCore::forceThreads() const {
  Operation op(*this);
  return forceThreads_;
}

bool VisualCore::need0() const {
  Operation op(*this);
  return need0_;
}

bool VisualCore::need1() const {
  Operation op(*this);
  return need1_;
}

size_t VisualCore::undoCount() const {
  Operation op(*this);
  return undoHistory_.size();
}

bool VisualCore::hasPrevious() const {
  Operation op(*this);
  return stage_.crossFade().previous() != nullptr;
}

int32_t VisualCore::transitionFrame() const {
  Operation op(*this);
  return stage_.crossFade().frame();
}

int VisualCore::restartTimerId() const {
  Operation op(*this);
  return timers_.restartTimerId();
}

int VisualCore::mutateTimerId() const {
  Operation op(*this);
  return timers_.mutateTimerId();
}

bool VisualCore::resetOnSongChange() const {
  Operation op(*this);
  return resetOnSongChange_;
}

int64_t VisualCore::skippedFrames() const {
  Operation op(*this);
  return skippedFrames_;
}

int64_t VisualCore::paintedFrames() const {
  Operation op(*this);
  return paintedFrames_;
}

Size VisualCore::wantedClientSize() const {
  Operation op(*this);
  return stage_.wantedClientSize(scale_.zoom);
}

Rect VisualCore::breedParentRect() const {
  Operation op(*this);
  return stage_.parentRect();
}

Rect VisualCore::cellRect(int index) const {
  Operation op(*this);
  return stage_.cellRect(index);
}

int VisualCore::cellAt(Point point) const {
  Operation op(*this);
  return stage_.cellAt(point);
}

std::string VisualCore::childText(int index) const {
  Operation op(*this);
  // The range is tested before stage_.child is called, so an index outside it gives an empty text,
  // as a missing child does.
  if (index < 0 || index >= kChildCount || stage_.child(index) == nullptr) return {};
  return stage_.child(index)->beneText();
}

bool VisualCore::hasChild(int index) const {
  Operation op(*this);
  return index >= 0 && index < kChildCount && stage_.child(index) != nullptr;
}

double VisualCore::frameRate() const {
  Operation op(*this);
  return frameRate_.rate();
}

void VisualCore::resetFrameRate() {
  Operation op(*this);
  frameRate_.reset();
}

// --- Settings, library, host.

void VisualCore::changeSettings(const std::function<void(settings::Settings&)>& change) {
  Operation op(*this);
  // The callback may alter any field, so a copy from before shows which ones need passing on. The
  // others are read where they are used: new timer seconds, for example, count from the next
  // arming.
  const settings::Settings before = settings_;
  change(settings_);
  if (settings_.scaleImage256 != before.scaleImage256) sourceImages_.setScaleImage256(settings_.scaleImage256 != 0);
  if (settings_.imageDirectory != before.imageDirectory) sourceImages_.setImageDirectory(settings_.imageDirectory);
  if (settings_.displayFrameRate != before.displayFrameRate) frameRate_.reset();
}

void VisualCore::libraryChanged() {
  Operation op(*this);
  // The cursor is left alone. If it stood at 9 and 4 records remain, nextSavedBene steps to 10,
  // finds it out of range and starts again at 0.
  restartOrder_.rebuild();
}

std::string VisualCore::imageDirectory() const {
  Operation op(*this);
  // Asked of the source images, because the copy in settings_ is brought up to date only when the
  // settings are saved.
  return sourceImages_.imageDirectory();
}

std::string VisualCore::settingsFilePath() const {
  Operation op(*this);
  return host_->settingsFilePath();
}

bool VisualCore::hasHostWindow() const {
  Operation op(*this);
  return host_->hasHostWindow();
}

uint32_t VisualCore::hostVersion() const {
  Operation op(*this);
  return host_->hostVersion();
}

bool VisualCore::hostSupportsPlaylist() const {
  Operation op(*this);
  return host_->hostSupportsPlaylist();
}

int32_t VisualCore::playlistPosition() const {
  Operation op(*this);
  return host_->playlistPosition();
}

std::optional<std::string> VisualCore::currentPlaylistFile() const {
  Operation op(*this);
  std::string file;
  if (!host_->currentPlaylistFile(file)) return std::nullopt;
  return file;
}

std::optional<std::string> VisualCore::currentPlaylistTitle() const {
  Operation op(*this);
  std::string title;
  if (!host_->currentPlaylistTitle(title)) return std::nullopt;
  return title;
}

void VisualCore::sendHostCommand(int id) {
  Operation op(*this);
  host_->sendCommand(id);
}

void VisualCore::sendQuit(int exitCode) {
  Operation op(*this);
  host_->sendQuit(exitCode);
}

bool VisualCore::sendToSlave() {
  Operation op(*this);
  if (!masterLink_.enabled()) return false;
  // The record is a copy that lives until sendBene returns; with no live bene it is null and
  // nothing is sent.
  std::unique_ptr<library::BeneRecord> record = liveRecord();
  return record != nullptr && masterLink_.sendBene(*record);
}

}  // namespace zarno::visual
