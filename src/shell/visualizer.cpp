#include "shell/visualizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "codegen/band_pool.h"
#include "language/parse_error.h"
#include "language/random_generator.h"
#include "library/library_files.h"
#include "platform/message_sink.h"
#include "render/load_failure.h"
#include "shell/main_window.h"
#include "shell/program_icon.h"
#include "shell/tool_windows.h"
#include "signals/sound_arrays.h"
#include "sound/embedded_picture.h"
#include "ui/bene_input_window.h"
#include "ui/command_table.h"
#include "ui/dialog_helpers.h"
#include "ui/virtual_keys.h"
#include "visual/run_seed.h"
#include "visual/view_scale.h"

namespace zarno::shell {
namespace {

// Every caller gives renderers this T.

// The directory of the file this code was loaded from (the plug-in, or a test program).
std::string ownDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ownDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A failure the user must see: a modal box captioned "Zarno" owned by the main window.
void showMessageBox(QWidget* owner, std::string_view text) {
  QMessageBox::warning(owner, kProductName, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

// A notice that something worked: the same box with the information icon.
void showNoticeBox(QWidget* owner, std::string_view text) {
  QMessageBox::information(owner, kProductName, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void reseedRandom() { language::seedAllThreads(visual::runSeed()); }

void showLinkMessage(const net::LinkMessage& message) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(message.caption), QString::fromStdString(message.text),
                  QMessageBox::Ok);
  ui::ModalScope modal;
  box.exec();
}

}  // namespace

Visualizer::Visualizer()
    : commands_(std::make_unique<ui::Commands>(*this)),
      sourceImages_([this] { sourceImageChanged(); }),
      masterLink_(showLinkMessage),
      slaveLink_(showLinkMessage) {}

// Quit normally ran before unload. If it did not, the windows die with the application (the
// pointers to them are guarded); the renderers and the rest are plain members.
Visualizer::~Visualizer() = default;

// --- Virtual operations.

void Visualizer::copySoundData(bool need0, bool need1) {
  signals::SoundArrays& arrays = signals::soundArrays();
  arrays.spectrumWanted = need0;
  arrays.volumeWanted = need1;
}

void Visualizer::copySoundDataForPreview(bool need0, bool need1) { copySoundData(need0, need1); }

bool Visualizer::handleKey(int key, bool ctrl) { return commands_->handleKey(ui::virtualKeyOf(key), ctrl); }

std::string Visualizer::settingsFilePath() const { return "zarno.ini"; }

// createInputWindow and createBeneBrowser: shell/tool_windows.cpp.

uint32_t Visualizer::askHostVersion() {
  if (hostWindow_ == nullptr || hostWindow_->sendMessage == nullptr) return hostVersion_;
  const auto a = static_cast<uint32_t>(hostWindow_->sendMessage(hostWindow_, ZARNO_WM_USER, 0, ZARNO_IPC_GETVERSION));
  if (a >= 0x2000) return a;
  return (a & 0xF0000) | ((a & 0xF00) >> 4) | (a & 0xF);
}

void Visualizer::sendQuitNotice(int exitCode) {
  if (hostWindow_ != nullptr && hostWindow_->sendMessage != nullptr)
    hostWindow_->sendMessage(hostWindow_, ZARNO_WM_QUIT, static_cast<uintptr_t>(exitCode), 0);
}

// --- Binding and life.

void Visualizer::bind(winampVisModule* module) {
  std::lock_guard guard(lock_);
  instance_ = module->hDllInstance;
  module_ = module;
  hostWindow_ = module->hwndParent;
  undoHistory_.clear();
  hasUndoHistory_ = true;
  shutDown_ = false;
  pluginDirectory_ = ownDirectory();
  hostVersion_ = askHostVersion();
  reseedRandom();
  if (mainWindow_ == nullptr) {
    platform::setMessageSink([queue = startupMessages_](std::string_view text) { queue->emplace_back(text); });
  }
  loadSettingsFile();
}

void Visualizer::loadSettingsFile() {
  platform::IniStore store(settingsFilePath());
  const bool firstLoad = library_.count() == 0 && !library_.userPath();
  settings::loadSettings(settings_, store, [this, firstLoad](const std::string& userLibraryPath) {
    if (firstLoad) library::loadBeneLibrary(library_, userLibraryPath);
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

void Visualizer::setDirectDrawMode(int32_t mode) {
  directDrawMode_ = mode;
  if (const std::optional<DisplayMode> size = display_.modeSize(mode)) {
    settings_.directDrawWidth = size->width;
    settings_.directDrawHeight = size->height;
  }
}

void Visualizer::saveSettingsFile() {
  settings_.imageDirectory = sourceImages_.imageDirectory();
  settings_.masterSlavePort = slaveLink_.port();
  settings_.slaveMachine = masterLink_.slaveMachine().value_or(std::string());
  settings_.masterEnabled = masterLink_.enabled() ? 1 : 0;
  settings_.slaveEnabled = slaveLink_.enabled() ? 1 : 0;
  settings_.slaveAcceptFrom = slaveLink_.acceptFrom();
  platform::IniStore store(settingsFilePath());
  settings::saveSettings(settings_, store, [this] {
    if (library_.userPath()) library::saveBeneLibrary(library_);
  });
}

int Visualizer::createMainWindow(const char* title) {
  std::lock_guard guard(lock_);
  if (QApplication::instance() == nullptr) {
    std::fputs("Zarno: Error creating window\n", stderr);
    return 1;
  }
  sourceImages_.scanImageDirectory();
  sourceImages_.loadDefaultImage();

  useProgramIcon();
  auto* window = new MainWindow(*this, QString::fromUtf8(title));
  window->setWindowIcon(programIcon());
  mainWindow_ = window;
  ui::setDialogOwner(window);
  const surface::ImageSurface& source = sourceImages_.sourceImage();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect desktop = primary->virtualGeometry();
    settings::keepWindowOnScreen(settings_, {desktop.left(), desktop.top(), desktop.width(), desktop.height()},
                                 std::max(source.width(), 1));
  }
  window->move(settings_.windowX, settings_.windowY);
  window->resize(std::max(source.width(), 1), std::max(source.height(), 1));
  platform::setMessageSink([this](std::string_view text) { showMessageBox(mainWindow_, text); });
  platform::setNoticeSink([this](std::string_view text) { showNoticeBox(mainWindow_, text); });

  if (!pickSongBene()) nextSavedBene();
  fitWindow(true, true);
  // Just below the frame: a rectangle's bottom() is its last row.
  inputWindow_ = createInputWindow(window, window->frameGeometry().bottomLeft() + QPoint(0, 1));
  window->setTimer(kSongCheckTimerId, visual::kSongCheckMilliseconds);
  restartTimers();
  beneBrowser_ = createBeneBrowser(window);

  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr && display_.initDisplay(screen->size())) {
    const int mode = display_.findMode(settings_.directDrawWidth, settings_.directDrawHeight);
    if (mode >= 0) directDrawMode_ = mode;
  }
  setResetOnSongChange(settings_.resetOnSongChange != 0);
  songWatch_.forget();

  window->show();
  fitWindow(true, true);
  window->view()->setFocus();
  if (settings_.browserShown && beneBrowser_ != nullptr) {
    beneBrowser_->show();
    window->activateWindow();
  }
  if (settings_.inputWindowShown && inputWindow_ != nullptr) {
    inputWindow_->show();
    updateTitle();
    window->activateWindow();
  }
  if (settings_.bootDirectDraw) setFullScreen(true);
  if (!startupMessages_->empty()) {
    std::string text;
    for (const std::string& message : *startupMessages_) text += (text.empty() ? "" : "\n\n") + message;
    startupMessages_->clear();
    showNote(text);
  }
  return 0;
}

void Visualizer::mainWindowDestroyed() {
  display_.leave();
  fullScreen_ = false;
  display_.fullScreenFlag = false;
  sendQuitNotice(0);
}

void Visualizer::requestExit() {
  std::lock_guard guard(lock_);
  if (shutDown_) return;
  saveSettingsFile();
  killTimers();
  if (MainWindow* window = mainWindow_) {
    window->hide();
    // A host that goes on with its event loop after the notice still loses the window, once
    // the loop is back at its top.
    QTimer::singleShot(0, window, [window] { window->close(); });
  }
  sendQuitNotice(0);
}

void Visualizer::shutdown() {
  std::lock_guard guard(lock_);
  saveSettingsFile();
  if (shutDown_) return;
  shutDown_ = true;
  killTimers();
  slaveLink_.setEnabled(false);
  delete beneBrowser_.data();
  delete inputWindow_.data();
  undoHistory_.clear();
  hasUndoHistory_ = false;
  parent_.reset();
  for (auto& child : children_) child.reset();
  crossFade_.stop();
  blendSurface_.reset();
  codegen::BandPool::instance().stopAll();
  display_.leave();
  fullScreen_ = false;
  display_.fullScreenFlag = false;
  // Destroying the window tells the host to quit (again, after Exit).
  if (MainWindow* window = mainWindow_) {
    window->hide();
    window->deleteLater();
    QCoreApplication::sendPostedEvents(window, QEvent::DeferredDelete);
  }
  display_.release();
  platform::setMessageSink({});
  platform::setNoticeSink({});
  // Without a window they were never shown: standard error is the last place left.
  for (const std::string& message : *startupMessages_) platform::showMessage(message);
  startupMessages_->clear();
  delete note_.data();
}

// --- The frame.

void Visualizer::renderFrame() {
  std::unique_lock guard(lock_, kFrameWait);
  if (!guard.owns_lock()) {
    ++skippedFrames_;
    return;
  }
  const bool browser = settings_.browserShown != 0;
  copySoundData(need0_ || browser, need1_ || browser);
  const QPoint pointer = pointerPosition();
  if (parent_ == nullptr || !parent_->renderBene(pointer.x(), pointer.y(), forceThreads_)) return;
  frameRate_.tick();
  if (crossFade_.running()) crossFade_.previous()->renderBene(pointer.x(), pointer.y(), forceThreads_);
  if (breedMode_) {
    // With animate-all every child moves, otherwise only the one under the pointer.
    const int hovered = settings_.animateAll ? -1 : cellAt(pointer.x(), pointer.y());
    for (int i = 0; i < kChildCount; ++i) {
      if (children_[i] != nullptr && (settings_.animateAll || i == hovered)) {
        children_[i]->renderBene(pointer.x(), pointer.y(), forceThreads_);
      }
    }
  }
  FrameView* view = fullScreen_ ? display_.window() : (mainWindow_ != nullptr ? mainWindow_->view() : nullptr);
  if (view != nullptr && view->isVisible()) view->paintFrame();
  ++paintedFrames_;
  feedRecording();
}

void Visualizer::paintView(FrameView& view, bool fromFrame) {
  std::unique_lock guard(lock_, std::defer_lock);
  if (fromFrame) {
    guard.lock();
  } else if (!guard.try_lock_for(kPaintWait)) {
    // A frame is being rendered elsewhere: what the window shows stays (the backing store, or
    // the canvas as last composed).
    return;
  }
  const FrameTarget target = view.prepareCanvas();
  if (!fromFrame && view.takeClearRequest()) {
    fillFrameRect(target, {0, 0, target.frameWidth, target.frameHeight}, kOpaqueBlack);
    return;
  }
  // Paints that no frame asked for (exposure, resizing) show the current state without moving
  // the cross-fade on.
  composeFrame(view, target, fromFrame);
  drawOverlay(view);
  view.setComposed(true);
}

void Visualizer::composeFrame(FrameView& view, const FrameTarget& target, bool advance) {
  const QSize device = view.deviceSize();
  if (view.role() == FrameView::Role::FullScreen) fillOutsideOutput(target, device.width(), device.height(), kOpaqueBlack);
  const visual::Rect client{0, 0, target.frameWidth, target.frameHeight};
  if (parent_ == nullptr || parent_->currentSurface().isEmpty()) {
    // Without a bene the window keeps its last picture; a new canvas starts black.
    if (!view.hasComposedFrame()) fillFrameRect(target, client, kOpaqueBlack);
    return;
  }
  const surface::ImageSurface& image = parent_->currentSurface();
  // Window frames are in device pixels: a picture pixel is zoom × the device pixel ratio wide.
  const double scale = view.role() == FrameView::Role::Window ? view.devicePixelRatioF() : 1.0;
  const auto tileSize = [&](int32_t side) { return static_cast<int32_t>(std::lround(zoom_ * side * scale)); };
  const bool centred = view.role() == FrameView::Role::FullScreen;
  const bool stretch = settings_.stretchToWindow != 0;
  const bool kaleidoscope = settings_.kaleidoscope != 0;
  const int colourBits = fullScreen_ ? 16 : 24;

  const surface::ImageSurface* shown = &image;
  const auto ensureBlend = [&]() -> surface::ImageSurface* {
    if (blendSurface_ == nullptr || blendSurface_->width() != image.width() || blendSurface_->height() != image.height() ||
        blendSurface_->bitsPerPixel() != colourBits) {
      blendSurface_ = std::make_unique<surface::ImageSurface>();
      if (!blendSurface_->create(image.width(), image.height(), colourBits)) blendSurface_.reset();
    }
    return blendSurface_.get();
  };
  if (breedMode_) {
    // The parent stretched into the middle of a 4 × 4 grid, each child into its cell around it.
    const auto toTarget = [scale](const visual::Rect& r) {
      return visual::Rect{static_cast<int32_t>(r.left * scale), static_cast<int32_t>(r.top * scale),
                          static_cast<int32_t>(r.right * scale), static_cast<int32_t>(r.bottom * scale)};
    };
    fillFrameRect(target, client, kOpaqueBlack);
    const visual::Rect middle = toTarget(breedParentRect());
    drawSurface(image, tileLayout(middle, middle.width(), middle.height(), true, false, false), target);
    for (int i = 0; i < kChildCount; ++i) {
      const visual::Rect cell = cellRect(i);
      if (cell.empty()) continue;
      const visual::Rect rect = toTarget(cell);
      drawSurface(children_[i]->currentSurface(), tileLayout(rect, rect.width(), rect.height(), true, false, false), target);
    }
    return;
  }
  if (crossFade_.running()) {
    if (advance) {
      crossFade_.advance();
      parent_->advanceFrameCount();
      crossFade_.previous()->advanceFrameCount();
    }
    surface::ImageSurface* blend = ensureBlend();
    if (blend != nullptr && blend->crossFade(image, crossFade_.previous()->currentSurface(), crossFade_.weight())) {
      shown = blend;
    }
  }
  // A 16-bit screen shows the picture in 5-6-5 colour: the palette is cut to those bits, which
  // gives the pixels a converted copy would, without converting every frame.
  const bool as565 = shown == &image && fullScreen_ && display_.bitsPerPixel() == 16;
  const Tiling tiling = tileLayout(client, tileSize(image.width()), tileSize(image.height()), stretch, kaleidoscope, centred);
  drawSurface(*shown, tiling, target, as565);
}

void Visualizer::drawOverlay(FrameView& view) {
  if (!settings_.displayFrameRate) return;
  const QPoint pointer = pointerPosition();
  const std::string text =
      visual::frameRateText(frameRate_.rate(), parent_ != nullptr ? parent_->frameCount() : 0, pointer.x(), pointer.y());
  std::optional<QPainter> own;
  QPainter* painter = view.activePainter();
  if (painter == nullptr) painter = &own.emplace(&view.canvas());
  painter->setFont(view.font());
  const QFontMetrics metrics(painter->font());
  const QString label = QString::fromStdString(text);
  const visual::Rect out = view.prepareCanvas().output;
  const qreal ratio = view.devicePixelRatioF();
  const QPointF origin(out.left / ratio, out.top / ratio);
  // Opaque: the box is the text's size, in the window's text and base colours. Without a bene
  // nothing paints over the last box, so it is as wide as the widest text since the last frame.
  const int width = metrics.horizontalAdvance(label);
  overlayWidth_ = parent_ != nullptr ? width : std::max(overlayWidth_, width);
  const QRectF box(origin, QSizeF(overlayWidth_, metrics.height()));
  painter->fillRect(box, view.palette().color(QPalette::Base));
  painter->setPen(view.palette().color(QPalette::Text));
  painter->drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), label);
}

QPoint Visualizer::pointerPosition() const {
  const FrameView* view = fullScreen_ ? display_.window() : (mainWindow_ != nullptr ? mainWindow_->view() : nullptr);
  if (view == nullptr || QGuiApplication::instance() == nullptr) return {0, 0};
  return view->toFrame(view->mapFromGlobal(QPointF(QCursor::pos(view->screen()))));
}

void Visualizer::clearWindow() {
  FrameView* view = fullScreen_ ? display_.window() : (mainWindow_ != nullptr ? mainWindow_->view() : nullptr);
  if (view == nullptr) return;
  view->requestClear();
  view->update();
}

// --- Benes.

void Visualizer::pushUndoEntry() {
  if (!hasUndoHistory_ || parent_ == nullptr) return;
  undoHistory_.push(library::toBeneRecord(*parent_, liveSongs_));
}

bool Visualizer::setBene(std::string_view text, std::string_view name, bool showErrors) {
  std::lock_guard guard(lock_);
  // The new bene is compiled before anything changes: a text that does not compile leaves the
  // live bene running, its undo history and title as they were.
  auto next = std::make_unique<render::BeneRenderer>();
  std::string textCopy(text);
  const std::string nameCopy(name);
  language::ParseError error;
  if (!next->loadBene(nameCopy.c_str(), textCopy, error)) {
    const std::string why = render::loadFailureText(*next, error);
    killTimers();
    if (showErrors) platform::showMessage(why);
    restartTimers();
    return false;
  }
  if (!undoing_) pushUndoEntry();
  crossFade_.stop();
  if (parent_ != nullptr) {
    if (fullScreen_ && display_.bitsPerPixel() == 8) {
      // An 8-bit screen cannot show a blend: the old bene simply goes.
      parent_.reset();
    } else {
      crossFade_.start(std::move(parent_));
    }
  }
  parent_ = std::move(next);
  need0_ = need1_ = false;
  if (!reinitParent()) return false;
  liveSongs_.clear();
  library::carryAssociations(library_, name, text, liveSongs_);
  regenerateChildren();
  updateTitle();
  return true;
}

bool Visualizer::reinitParent() {
  if (parent_ == nullptr) return false;
  const surface::ImageSurface& source = sourceImages_.sourceImage();
  const int32_t width = source.isEmpty() ? media::kScaledPictureSize : source.width();
  const int32_t height = source.isEmpty() ? media::kScaledPictureSize : source.height();
  if (!parent_->initRenderer(width, height, divisor_, kRendererT, source.isEmpty() ? nullptr : &source)) {
    parent_.reset();
    return false;
  }
  return true;
}

void Visualizer::sourceImageChanged() {
  std::lock_guard guard(lock_);
  // Every bene image has the source picture's size: the window and the children follow it.
  if (!reinitParent()) return;
  fitWindow(true, true);
  regenerateChildren();
}

void Visualizer::mutate() {
  std::lock_guard guard(lock_);
  pushUndoEntry();
  if (parent_ != nullptr) {
    if (!breedMode_) parent_->mutateRenderer(settings_.mutationRate, true);
    regenerateChildren();
    if (settings_.loadRandomImage) sourceImages_.nextImage();
  }
  updateTitle();
}

void Visualizer::undo() {
  std::lock_guard guard(lock_);
  const library::BeneRecord* entry = undoHistory_.top();
  if (entry == nullptr) return;
  undoing_ = true;
  setBene(entry->beneTextOrEmpty(), entry->nameText(), false);
  undoHistory_.pop();
  undoing_ = false;
}

void Visualizer::changeScale(bool up) {
  std::lock_guard guard(lock_);
  if (parent_ == nullptr) return;
  const visual::ScaleStep step = visual::stepScale({zoom_, divisor_}, up);
  zoom_ = step.scale.zoom;
  divisor_ = step.scale.divisor;
  if (step.fitWindow) fitWindow(step.allowShrink, step.allowGrow);
  reinitParent();
  if (breedMode_) {
    fitWindow(true, true);
    regenerateChildren();
  }
  frameRate_.reset();
}

void Visualizer::computeNeeds() {
  uint32_t flags = parent_ != nullptr ? parent_->flags() : 0;
  for (const auto& child : children_) {
    if (child != nullptr) flags |= child->flags();
  }
  need0_ = (flags & 1u) != 0;
  need1_ = (flags & 2u) != 0;
}

void Visualizer::updateTitle() {
  std::lock_guard guard(lock_);
  if (inputWindow_ != nullptr && inputWindow_->isVisible()) {
    std::string text = parent_ != nullptr ? parent_->beneText("; ") : std::string();
    if (text.size() > static_cast<size_t>(kMaxTitleText)) text.resize(kMaxTitleText);
    if (ui::BeneInputWindow* input = beneInputWindow()) input->setText(text);
  }
  QString title = kProductName;
  if (parent_ != nullptr) title += " - " + QString::fromStdString(parent_->displayName());
  if (mainWindow_ != nullptr) mainWindow_->setWindowTitle(title);
  if (display_.window() != nullptr) display_.window()->setWindowTitle(title);
  frameRate_.reset();
  computeNeeds();
}

bool Visualizer::nextSavedBene() {
  std::lock_guard guard(lock_);
  if (restartOrder_.count() == 0) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    restartCursor_ += 1;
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

bool Visualizer::pickSongBene() {
  std::lock_guard guard(lock_);
  if (!hostSupportsPlaylistFiles()) return false;
  std::string file;
  if (!currentPlaylistFile(file)) return false;
  const library::BeneRecord* record = library::chooseSongBene(restartOrder_, &file);
  return record != nullptr && setBene(record->beneTextOrEmpty(), record->nameText(), false);
}

void Visualizer::setResetOnSongChange(bool on) {
  resetOnSongChange_ = on;
  if (on && hostSupportsPlaylist()) songWatch_.markSeen(playlistPosition());
}

bool Visualizer::loadEmbeddedCover(const std::string& songPath) {
  const int32_t limit = sourceImages_.scaleImage256() ? media::kScaledPictureSize : media::kUnlimited;
  const std::optional<media::PackedBitmap> picture = sound::readEmbeddedPicture(songPath, limit);
  return picture && sourceImages_.loadSourceBitmap(*picture);
}

void Visualizer::checkSong() {
  if (hostWindow_ == nullptr) return;
  if (songWatch_.check(playlistPosition()) != visual::SongWatch::Change::NewSong) return;
  std::string file;
  // A picture in the song's tags stands in for a missing cover file.
  const bool cover = settings_.autoLoadCover && currentPlaylistFile(file) &&
                     (sourceImages_.loadCoverImage(file) || (settings_.useId3Tags && loadEmbeddedCover(file)));
  if (!cover) sourceImages_.loadDefaultImage();
  if (automationAllowed() && !pickSongBene() && resetOnSongChange_) {
    armTimer(kMutateTimerId, settings_.autoMutateSeconds);
    nextSavedBene();
  }
}

// --- Timers.

void Visualizer::applyTimer(const visual::TimerArming& arming) {
  if (mainWindow_ != nullptr) mainWindow_->setTimer(arming.id, arming.milliseconds);
}

void Visualizer::armTimer(int id, int seconds) { applyTimer(timers_.arm(id, seconds)); }

void Visualizer::killTimers() {
  for (const visual::TimerArming& arming : timers_.kill()) applyTimer(arming);
}

void Visualizer::restartTimers() {
  armTimer(kRestartTimerId, settings_.autoRestartSeconds);
  armTimer(kMutateTimerId, settings_.autoMutateSeconds);
}

bool Visualizer::automationAllowed() const {
  if (ui::anyModalOpen() || QApplication::activeModalWidget() != nullptr) return false;
  const ui::BeneInputWindow* input = beneInputWindow();
  return input == nullptr || !input->hasFocus();
}

void Visualizer::handleTimer(int id) {
  std::lock_guard guard(lock_);
  settings_.inputWindowShown = inputWindow_ != nullptr && inputWindow_->isVisible();
  settings_.browserShown = beneBrowser_ != nullptr && beneBrowser_->isVisible();
  const visual::TimerAction action = visual::timerAction(id, automationAllowed());
  if (action.rearmMutate) armTimer(kMutateTimerId, settings_.autoMutateSeconds);
  if (action.nextSavedBene) nextSavedBene();
  if (action.mutate) mutate();
  if (action.checkSong) checkSong();
  if (action.takeFromLinks) takeFromSlaveLink();
}

void Visualizer::takeFromSlaveLink() {
  if (std::optional<net::LinkMessage> message = masterLink_.takeMessage()) showLinkMessage(*message);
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
    // Said once: a later one only replaces the text while the notice is still up.
    if (!masterBeneFailureSaid_ || note_ != nullptr) {
      showNote("The bene \"" + name + "\" from the master does not compile, so the bene shown goes on.\n\n" + why);
    }
    masterBeneFailureSaid_ = true;
    return;
  }
  setBene(record->beneTextOrEmpty(), record->nameText(), false);
}

void Visualizer::showNote(const std::string& text) {
  auto* box = qobject_cast<QMessageBox*>(note_.data());
  if (box == nullptr) {
    if (QApplication::instance() == nullptr) {
      std::fprintf(stderr, "Zarno: %s\n", text.c_str());
      return;
    }
    box = new QMessageBox(QMessageBox::Information, kProductName, QString(), QMessageBox::Ok, mainWindow_);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The picture keeps the keyboard: the note is for reading, not for answering.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    note_ = box;
  }
  box->setText(QString::fromStdString(text));
  box->show();
}

std::string Visualizer::noteText() const {
  const auto* box = qobject_cast<const QMessageBox*>(note_.data());
  return box == nullptr ? std::string() : box->text().toStdString();
}

// --- Input.

void Visualizer::leftClick(int32_t x, int32_t y) {
  restartTimers();
  std::lock_guard guard(lock_);
  if (breedMode_) {
    breedClick(x, y);
  } else {
    mutate();
  }
}

void Visualizer::rightClick() {
  restartTimers();
  nextSavedBene();
}

void Visualizer::middleClick() {
  if (fullScreen_) {
    setFullScreen(false);
  } else if (maximized()) {
    setMaximized(false);
  } else {
    setFullScreen(true);
  }
}

void Visualizer::wheel(int32_t delta) {
  std::lock_guard guard(lock_);
  restartTimers();
  if (delta > 0) {
    undo();
  } else {
    const QPoint at = pointerPosition();
    leftClick(at.x(), at.y());
  }
}

// --- The window.

void Visualizer::fitWindow(bool allowShrink, bool allowGrow) {
  if (fullScreen_) return;  // the full-screen window always covers its screen
  MainWindow* window = mainWindow_;
  if (window == nullptr || maximized() || parent_ == nullptr) return;
  const surface::ImageSurface& image = parent_->currentSurface();
  const QSize wanted = breedMode_ ? QSize(2 * image.width(), 2 * image.height())
                                  : QSize(image.width() * zoom_, image.height() * zoom_);
  // The client area's place in the window is known only once the layout has run.
  if (window->layout() != nullptr) window->layout()->activate();
  const int menuLine = window->menuBar() != nullptr && window->menuBar()->isVisible()
                           ? std::max(window->menuBar()->sizeHint().height(), 1)
                           : 0;
  const QSize client = window->view()->size();
  QSize size = wanted + (window->size() - client);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const QSize current = window->view()->size();
    if (!allowGrow && (size.width() > current.width() || size.height() > current.height())) break;
    if (!allowShrink && (size.width() < current.width() || size.height() < current.height())) break;
    window->resize(size);
    size.rheight() += menuLine;
    if (window->view()->height() >= wanted.height()) break;
  }
}

bool Visualizer::maximized() const {
  const MainWindow* window = mainWindow_;
  if (window == nullptr) return false;
  if (window->isMaximized() || window->isFullScreen()) return true;
  // Without a window manager the window keeps no full-screen state, only the screen's geometry.
  const QScreen* screen = window->screen();
  return maximizedByGeometry_ && screen != nullptr && window->geometry() == screen->geometry();
}

void Visualizer::setMaximized(bool on) {
  MainWindow* window = mainWindow_;
  if (window == nullptr) return;
  if (maximized() == on) return;
  // Maximised means caption-less and covering the screen. The full-screen state is the window
  // manager's to carry out; the geometry beside it covers the screen where there is none, and
  // brings the window back to where it was.
  if (on) {
    normalGeometry_ = window->geometry();
    window->showFullScreen();
    if (QScreen* screen = window->screen()) window->setGeometry(screen->geometry());
    maximizedByGeometry_ = true;
  } else {
    maximizedByGeometry_ = false;
    window->showNormal();
    if (normalGeometry_.isValid()) window->setGeometry(normalGeometry_);
  }
}

void Visualizer::showMenuBar(bool on) {
  if (on == menuBarShown_) return;
  menuBarShown_ = on;
  if (mainWindow_ != nullptr && mainWindow_->menuBar() != nullptr) mainWindow_->menuBar()->setVisible(on);
  fitWindow(true, true);
}

void Visualizer::hideHostWindows() {
  hiddenWindows_.clear();
  // The main window first: the full-screen window stands in for it.
  QList<QWidget*> windows = QApplication::topLevelWidgets();
  if (mainWindow_ != nullptr) {
    windows.removeAll(mainWindow_.data());
    windows.prepend(mainWindow_.data());
  }
  for (QWidget* widget : windows) {
    if (static_cast<int>(hiddenWindows_.size()) >= kMaxHiddenWindows) break;
    if (widget == display_.window() || !widget->isVisible()) continue;
    hiddenWindows_.emplace_back(widget);
    widget->hide();
  }
}

void Visualizer::showHostWindows() {
  for (const QPointer<QWidget>& widget : hiddenWindows_) {
    if (widget != nullptr) widget->show();
  }
  hiddenWindows_.clear();
}

void Visualizer::setFullScreen(bool on) {
  std::lock_guard guard(lock_);
  if (on == fullScreen_) return;
  fullScreen_ = on;
  display_.fullScreenFlag = on;
  bool windowed = !on;
  if (on) {
    breedMode_ = false;
    for (auto& child : children_) child.reset();
    showMenuBar(false);
    if (inputWindow_ != nullptr) inputWindow_->hide();
    if (beneBrowser_ != nullptr) beneBrowser_->hide();
    const std::optional<DisplayMode> mode = display_.modeSize(directDrawMode_);
    if (!mode || !display_.enter(*this, mainWindow_, mode->width, mode->height, !settings_.blendInDirectDraw)) {
      fullScreen_ = false;
      display_.fullScreenFlag = false;
      windowed = true;
    } else {
      hideHostWindows();
    }
  }
  if (windowed) {
    display_.leave();
    showHostWindows();
    showMenuBar(true);
    if (mainWindow_ != nullptr && !mainWindow_->isVisible()) mainWindow_->show();
    fitWindow(true, true);
  }
  if (parent_ != nullptr) reinitParent();
}

}  // namespace zarno::shell
