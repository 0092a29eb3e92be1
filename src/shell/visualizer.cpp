/*
 * Connects the core, which composes frames and decides what is shown, to Qt windows that show them
 * and gather input. Control runs both ways: host calls, timers and clicks go down into the core,
 * and the core calls back through the front-end methods to set timers, titles, sizes and messages.
 * A frame starts in renderFrame, which hands the core a callback that paints whichever view is
 * showing. bind has to come before createMainWindow, and shutdown undoes both. The full-screen
 * state is held twice, in fullScreen_ and in the display's flag, and the two are changed together.
 * Windows are held through guarded pointers, so nearly each use first checks for null.
 */
#include "shell/visualizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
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

#include "platform/confirmation.h"
#include "platform/message_sink.h"
#include "shell/main_window.h"
#include "shell/program_icon.h"
#include "shell/tool_windows.h"
#include "ui/bene_input_window.h"
#include "ui/command_table.h"
#include "ui/dialog_helpers.h"
#include "ui/virtual_keys.h"
#include "visual/winamp_host_link.h"

namespace zarno::shell {
namespace {

// The directory of the file this code was loaded from (the plug-in, or a test program).
std::string ownDirectory() {
  // dladdr looks up the address of this very function, so it finds the shared object that holds
  // it, not the host's executable. A path such as /opt/vis/plugin.so gives /opt/vis; a failed
  // lookup or a bare file name gives the current directory.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ownDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The length is passed along because a string_view need not end in a null character.
QString qtText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

visual::Point toPoint(QPoint p) { return {p.x(), p.y()}; }

}  // namespace

Visualizer::Visualizer() : core_(this), commands_(std::make_unique<ui::Commands>(core_, *this)) {}

// Quit normally ran before unload. If it did not, the windows die with the application (the
// pointers to them are guarded); the core and the rest are plain members.
Visualizer::~Visualizer() = default;

// The key table works on virtual key codes, so the Qt code is translated before the lookup.
bool Visualizer::handleKey(int key, bool ctrl) { return commands_->handleKey(ui::virtualKeyOf(key), ctrl); }

// --- Binding and life.

void Visualizer::bind(winampVisModule* module) { bind(std::make_unique<visual::WinampHostLink>(*module)); }

// The directory and the sinks are in place before the core starts, so questions and messages
// raised while it starts already have somewhere to go. The queueing sink is set only while there
// is no main window; binding again with one open keeps the routing that createMainWindow set up.
void Visualizer::bind(std::unique_ptr<visual::HostLink> host) {
  pluginDirectory_ = ownDirectory();
  answerQuestions();
  if (mainWindow_ == nullptr) {
    platform::setMessageSink([queue = startupMessages_](std::string_view text) { queue->emplace_back(text); });
  }
  core_.start(std::move(host));
}

QWidget* Visualizer::ownerWindow() const { return mainWindow_; }

// The index is kept even when the display knows no such mode; the stored width and height then
// stay as they were. The size is what createMainWindow later searches for to find the index again.
void Visualizer::setDirectDrawMode(int mode) {
  directDrawMode_ = mode;
  if (const std::optional<DisplayMode> size = display_.modeSize(mode)) {
    core_.changeSettings([&](settings::Settings& s) {
      s.directDrawWidth = size->width;
      s.directDrawHeight = size->height;
    });
  }
}

// Replaces the queueing sink from bind. Both sinks hold a bare pointer to this object, which is
// why shutdown has to empty them.
void Visualizer::routeMessagesThroughCore() {
  platform::setMessageSink([this](std::string_view text) {
    core_.report(visual::CoreMessage::warning(std::string(text)));
  });
  platform::setNoticeSink([this](std::string_view text) {
    core_.report(visual::CoreMessage::notice(std::string(text)));
  });
}

// Anything but Yes counts as a refusal, including closing the box. The second text handed to the
// sink is not used.
void Visualizer::answerQuestions() {
  platform::setConfirmationSink([this](std::string_view text, std::string_view) {
    return dialogs_.showMessage(qtText(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) ==
           QMessageBox::Yes;
  });
}

// Builds everything in dependency order: the start picture first, because its size gives the
// window its first size, then the window, then the message routing, the first bene and the tool
// windows that are placed against the frame. Without a QApplication no widget may be constructed,
// so that case ends before anything is touched.
int Visualizer::createMainWindow(const char* title) {
  if (QApplication::instance() == nullptr) {
    std::fputs("Zarno: Error creating window\n", stderr);
    return 1;
  }
  core_.loadStartPicture();
  useProgramIcon();
  auto* window = new MainWindow(*this, QString::fromUtf8(title));
  window->setWindowIcon(programIcon());
  mainWindow_ = window;
  dialogs_.setOwner(window);
  const surface::ImageSurface& source = core_.sourceImage();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect desktop = primary->virtualGeometry();
    // The virtual geometry spans all the screens of the desktop, so a position kept on a second
    // monitor still counts as on screen. The width is at least 1 even when the picture is empty.
    core_.changeSettings([&](settings::Settings& s) {
      settings::keepWindowOnScreen(s, {desktop.left(), desktop.top(), desktop.width(), desktop.height()},
                                   std::max(source.width(), 1));
    });
  }
  window->move(core_.settings().windowX, core_.settings().windowY);
  window->resize(std::max(source.width(), 1), std::max(source.height(), 1));
  routeMessagesThroughCore();
  core_.chooseFirstBene();
  fitWindow(true, true);
  createToolWindows();
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr && display_.initDisplay(screen->size())) {
    const int mode = display_.findMode(core_.settings().directDrawWidth, core_.settings().directDrawHeight);
    // A stored size that the display does not offer gives a negative index, and the mode then
    // keeps its earlier value.
    if (mode >= 0) directDrawMode_ = mode;
  }
  core_.startSongWatch();
  showStartupState();
  return 0;
}

void Visualizer::createToolWindows() {
  MainWindow* window = mainWindow_;
  // Just below the frame: a rectangle's bottom() is its last row.
  inputWindow_ = createInputWindow(window, window->frameGeometry().bottomLeft() + QPoint(0, 1));
  core_.startTimers();
  beneBrowser_ = createBeneBrowser(window);
}

void Visualizer::showStartupState() {
  MainWindow* window = mainWindow_;
  window->show();
  // Fitted again now that the window is up: a menu bar reports itself visible only once its window
  // is shown, so the earlier fit could not allow for its height.
  fitWindow(true, true);
  window->view()->setFocus();
  if (core_.settings().browserShown && beneBrowser_ != nullptr) {
    beneBrowser_->show();
    // Showing a tool window may take the activation, so it is handed back to the main window.
    window->activateWindow();
  }
  if (core_.settings().inputWindowShown && inputWindow_ != nullptr) {
    inputWindow_->show();
    core_.updateTitle();
    window->activateWindow();
  }
  if (core_.settings().bootDirectDraw) setFullScreen(true);
  if (!startupMessages_->empty()) {
    std::string text;
    // All messages are joined with blank lines into one note, since a second showNote would
    // replace the text of the first.
    for (const std::string& message : *startupMessages_) text += (text.empty() ? "" : "\n\n") + message;
    startupMessages_->clear();
    showNote(text, false);
  }
}

// Resets the full-screen state by hand instead of through setFullScreen, which would show and
// refit windows while the main one is being destroyed.
void Visualizer::mainWindowDestroyed() {
  display_.leave();
  fullScreen_ = false;
  display_.fullScreenFlag = false;
  core_.sendQuit(0);
}

// Does nothing once the core has shut down. The delayed close uses the window as its context
// object, so Qt drops the call if the window is destroyed first.
void Visualizer::requestExit() {
  if (core_.shutDown()) return;
  core_.saveSettings();
  core_.killTimers();
  if (MainWindow* window = mainWindow_) {
    window->hide();
    // A host that goes on with its event loop after the notice still loses the window, once
    // the loop is back at its top.
    QTimer::singleShot(0, window, [window] { window->close(); });
  }
  core_.sendQuit(0);
}

// The core's answer decides whether there is anything to tear down, so a repeated call ends here.
// The tool windows go before the main window, and the display is released only after the windows
// are gone.
void Visualizer::shutdown() {
  if (!core_.shutdown()) return;
  delete beneBrowser_.data();
  delete inputWindow_.data();
  display_.leave();
  fullScreen_ = false;
  display_.fullScreenFlag = false;
  // Destroying the window tells the host to quit (again, after Exit).
  if (MainWindow* window = mainWindow_) {
    window->hide();
    window->deleteLater();
    // Delivers the deferred deletion now; otherwise the window would live on until an event loop
    // got round to it.
    QCoreApplication::sendPostedEvents(window, QEvent::DeferredDelete);
  }
  display_.release();
  platform::setMessageSink({});
  platform::setNoticeSink({});
  platform::setConfirmationSink({});
  // Without a window they were never shown: standard error is the last place left.
  for (const std::string& message : *startupMessages_) platform::showMessage(message);
  startupMessages_->clear();
  // The note is a child of the main window and normally died with it; the guarded pointer is then
  // null and the delete does nothing.
  delete note_.data();
}

// --- The frame.

FrameView* Visualizer::shownView() const {
  return fullScreen_ ? display_.window() : (mainWindow_ != nullptr ? mainWindow_->view() : nullptr);
}

void Visualizer::renderFrame() {
  // The view is looked up inside the callback, so it is the one showing when the core paints, not
  // when the frame began.
  core_.frame(toPoint(pointerPosition()), [this] {
    FrameView* view = shownView();
    if (view != nullptr && view->isVisible()) view->paintFrame();
  });
}

void Visualizer::paintView(FrameView& view, bool fromFrame) {
  const FrameTarget target = view.prepareCanvas();
  // Only a paint that no frame asked for looks at the clear request; a frame's paint leaves it
  // pending. A cleared view stays black for this paint, with neither picture nor overlay.
  if (!fromFrame && view.takeClearRequest()) {
    fillFrameRect(target, {0, 0, target.frameWidth, target.frameHeight}, kOpaqueBlack);
    return;
  }
  const QSize device = view.deviceSize();
  visual::Canvas canvas;
  canvas.target = target;
  canvas.device = {device.width(), device.height()};
  canvas.fullScreen = view.role() == FrameView::Role::FullScreen;
  canvas.scale = canvas.fullScreen ? 1.0 : view.devicePixelRatioF();
  canvas.hasComposedFrame = view.hasComposedFrame();
  const visual::VisualCore::Composed composed = core_.compose(canvas, fromFrame, toPoint(pointerPosition()));
  // When the core composed nothing, the overlay and the view's composed mark are left alone.
  if (!composed.done) return;
  drawOverlay(view, composed);
  view.setComposed(true);
}

void Visualizer::drawOverlay(FrameView& view, const visual::VisualCore::Composed& composed) {
  if (composed.overlay.empty()) return;
  std::optional<QPainter> own;
  QPainter* painter = view.activePainter();
  // Qt allows one active painter per device, so a painter already at work on the view is reused.
  // Otherwise one is made on the canvas, and the optional keeps it alive until the method returns.
  if (painter == nullptr) painter = &own.emplace(&view.canvas());
  painter->setFont(view.font());
  const QFontMetrics metrics(painter->font());
  const QString label = QString::fromStdString(composed.overlay);
  const visual::Rect out = view.prepareCanvas().output;
  const qreal ratio = view.devicePixelRatioF();
  // The output rectangle is in device pixels and the painter works in logical ones: a left edge of
  // 30 at a ratio of 1.5 becomes 20.
  const QPointF origin(out.left / ratio, out.top / ratio);
  // Opaque: the box is the text's size, in the window's text and base colours. Without a bene
  // nothing paints over the last box, so it is as wide as the widest text since the last frame.
  const int width = metrics.horizontalAdvance(label);
  // Without a bene, a text 80 wide followed by one of 60 keeps the box at 80; with a bene it
  // shrinks to 60.
  overlayWidth_ = composed.hasBene ? width : std::max(overlayWidth_, width);
  const QRectF box(origin, QSizeF(overlayWidth_, metrics.height()));
  painter->fillRect(box, view.palette().color(QPalette::Base));
  painter->setPen(view.palette().color(QPalette::Text));
  // drawText places the baseline, so the ascent is added to bring the top of the text to the top
  // of the box.
  painter->drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), label);
}

QPoint Visualizer::pointerPosition() const {
  const FrameView* view = shownView();
  if (view == nullptr || QGuiApplication::instance() == nullptr) return {0, 0};
  return view->toFrame(view->mapFromGlobal(QPointF(QCursor::pos(view->screen()))));
}

// Only marks the view and schedules a repaint; the black is filled in by paintView when that paint
// arrives.
void Visualizer::clearWindow() {
  FrameView* view = shownView();
  if (view == nullptr) return;
  view->requestClear();
  view->update();
}

// --- What the core asks of its windows.

void Visualizer::armTimer(const visual::TimerArming& timer) {
  // A timer asked for before the main window exists is dropped, so the core's timers are started
  // only after the window is made.
  if (mainWindow_ != nullptr) mainWindow_->setTimer(timer.id, timer.milliseconds);
}

// A hidden input window is not written to, so its text can be out of date until the titles are
// updated after it is shown.
void Visualizer::beneChanged() {
  if (inputWindow_ != nullptr && inputWindow_->isVisible()) {
    if (ui::BeneInputWindow* input = beneInputWindow()) input->setText(core_.liveText("; "));
  }
  const QString title = QString::fromStdString(core_.title());
  if (mainWindow_ != nullptr) mainWindow_->setWindowTitle(title);
  if (display_.window() != nullptr) display_.window()->setWindowTitle(title);
}

// Warnings, notices and links run a modal box and return when it is closed; a note returns at
// once.
void Visualizer::showMessage(const visual::CoreMessage& message) {
  using Kind = visual::CoreMessage::Kind;
  switch (message.kind) {
    case Kind::Warning:
      QMessageBox::warning(mainWindow_, kProductName, qtText(message.text));
      break;
    case Kind::Notice:
      QMessageBox::information(mainWindow_, kProductName, qtText(message.text));
      break;
    case Kind::Note:
      showNote(message.text, message.onlyIfShown);
      break;
    case Kind::Link: {
      QMessageBox box(QMessageBox::Warning, qtText(message.caption), qtText(message.text), QMessageBox::Ok);
      // The scope is tied to the same dialogs_ that automationAllowed asks about open modal
      // dialogs.
      ui::ModalScope modal(dialogs_);
      box.exec();
      break;
    }
  }
}

// With onlyIfShown set, the text replaces that of an open note but never opens a new one. Closing
// the box deletes it and clears note_, so the next note starts with a fresh box.
void Visualizer::showNote(const std::string& text, bool onlyIfShown) {
  auto* box = qobject_cast<QMessageBox*>(note_.data());
  if (box == nullptr) {
    if (onlyIfShown) return;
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

// --- Timers and input.

bool Visualizer::automationAllowed() const {
  // The second test also catches boxes that do not go through dialogs_, such as the warnings in
  // showMessage.
  if (dialogs_.anyModalOpen() || QApplication::activeModalWidget() != nullptr) return false;
  const ui::BeneInputWindow* input = beneInputWindow();
  return input == nullptr || !input->hasFocus();
}

void Visualizer::handleTimer(int id) {
  const bool inputShown = inputWindow_ != nullptr && inputWindow_->isVisible();
  const bool browserShown = beneBrowser_ != nullptr && beneBrowser_->isVisible();
  // The visibility of the tool windows is noted on each timer event, before the core acts on it,
  // so that settings saved later carry the latest state seen.
  core_.changeSettings([&](settings::Settings& s) {
    s.inputWindowShown = inputShown;
    s.browserShown = browserShown;
  });
  core_.timerFired(id, automationAllowed());
}

void Visualizer::leftClick(int32_t x, int32_t y) { core_.leftClick({x, y}); }

void Visualizer::rightClick() { core_.rightClick(); }

// Full screen is tested first, so a window that was maximised before going full screen takes two
// middle clicks to return to its normal size.
void Visualizer::middleClick() {
  if (fullScreen_) {
    setFullScreen(false);
  } else if (maximized()) {
    setMaximized(false);
  } else {
    setFullScreen(true);
  }
}

void Visualizer::wheel(int32_t delta) { core_.wheel(delta, toPoint(pointerPosition())); }

// --- The window.

void Visualizer::fitWindow(bool allowShrink, bool allowGrow) { fitWindow(core_.wantedClientSize(), allowShrink, allowGrow); }

// Sizes the window so that its view gets the wanted client size, by adding what the window has
// around the view. A narrower window can wrap its menu onto more lines, which takes height from
// the view, so a line is added and tried again, at most four times in all. Example: the view wants
// 200x150 below a 20-pixel menu, so the window becomes 200x170; if the menu wraps to two lines the
// view is 130 high, and the next try, 200x190, gives it 150.
void Visualizer::fitWindow(visual::Size client, bool allowShrink, bool allowGrow) {
  if (fullScreen_) return;  // the full-screen window always covers its screen
  MainWindow* window = mainWindow_;
  if (window == nullptr || maximized() || client.empty()) return;
  const QSize wanted(client.width, client.height);
  // The client area's place in the window is known only once the layout has run.
  if (window->layout() != nullptr) window->layout()->activate();
  const int menuLine = window->menuBar() != nullptr && window->menuBar()->isVisible()
                           ? std::max(window->menuBar()->sizeHint().height(), 1)
                           : 0;
  QSize size = wanted + (window->size() - window->view()->size());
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
  // The flag alone is not enough: once the window has been moved or resized away from the screen's
  // geometry it no longer counts as maximised.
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
    // Saved before showFullScreen changes the geometry; taken later, it would hold the screen's.
    normalGeometry_ = window->geometry();
    window->showFullScreen();
    if (QScreen* screen = window->screen()) window->setGeometry(screen->geometry());
    maximizedByGeometry_ = true;
  } else {
    maximizedByGeometry_ = false;
    window->showNormal();
    // Nothing valid is stored if the window was maximised by other means than this method;
    // showNormal alone then decides the place.
    if (normalGeometry_.isValid()) window->setGeometry(normalGeometry_);
  }
}

// The fit afterwards lets the window change height so the picture keeps its size. In full screen
// fitWindow returns at once, so only the bar changes.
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
    // With the main window put at the front of the list, this limit cannot leave it out.
    if (static_cast<int>(hiddenWindows_.size()) >= kMaxHiddenWindows) break;
    // Windows that were already hidden are not recorded, so showHostWindows does not bring up
    // something that was not showing before.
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

// Called with the full-screen flags already set. The tool windows are hidden before
// hideHostWindows collects the visible ones, so they are not recorded and do not return on
// leaving.
void Visualizer::enterFullScreen() {
  // Full screen shows the parent alone.
  core_.setBreedMode(false);
  showMenuBar(false);
  if (inputWindow_ != nullptr) inputWindow_->hide();
  if (beneBrowser_ != nullptr) beneBrowser_->hide();
  const std::optional<DisplayMode> mode = display_.modeSize(directDrawMode_);
  if (!mode || !display_.enter(*this, mainWindow_, mode->width, mode->height, !core_.settings().blendInDirectDraw)) {
    // The flags are reset before leaveFullScreen because fitWindow does nothing while fullScreen_
    // is set.
    fullScreen_ = false;
    display_.fullScreenFlag = false;
    leaveFullScreen();
    return;
  }
  hideHostWindows();
}

// Also the way back from a failed entry, when no hidden windows were recorded. The menu bar is
// shown whatever its state was before. The last fit is needed because showMenuBar skips its own
// when the bar is already up.
void Visualizer::leaveFullScreen() {
  display_.leave();
  showHostWindows();
  showMenuBar(true);
  if (mainWindow_ != nullptr && !mainWindow_->isVisible()) mainWindow_->show();
  fitWindow(true, true);
}

void Visualizer::setFullScreen(bool on) {
  if (on == fullScreen_) return;
  // Set before the switch, since fitWindow and shownView read it on the way.
  fullScreen_ = on;
  display_.fullScreenFlag = on;
  if (on) {
    enterFullScreen();
  } else {
    leaveFullScreen();
  }
  // The live bene's surfaces are made again in the new kind.
  core_.setView({fullScreen_, display_.bitsPerPixel()});
}

}  // namespace zarno::shell
