#include "shell/main_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBackingStore>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "media/avi_writer.h"
#include "platform/message_sink.h"
#include "shell/visualizer.h"
#include "support/temporary_directory.h"

namespace zarno::shell {
namespace {

using testing::BoundVisualizer;
using testing::liveText;
using testing::pictureColour;

// What `view` shows: its part of its window's backing store, in device pixels.
QImage shownPixels(QWidget* view) {
  // The backing store holds what was really painted, while grab() renders the widget anew and
  // could hide a missed repaint. It is used here just when there is no store or the store is not
  // an image.
  QBackingStore* store = view->window()->backingStore();
  if (store == nullptr || store->paintDevice()->devType() != QInternal::Image) return view->grab().toImage();
  const QImage& whole = *static_cast<QImage*>(store->paintDevice());
  const qreal ratio = view->devicePixelRatioF();
  // Widget positions are in logical units. At a ratio of 2, a view 20 units below the window's top
  // starts at device row 40, and its 256 units cover 512 pixels.
  const QPoint origin = view->mapTo(view->window(), QPoint(0, 0)) * ratio;
  return whole.copy(QRect(origin, view->size() * ratio));
}

// A visualiser with its main window open on a known bene, kaleidoscope and stretch off.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bound_ = std::make_unique<BoundVisualizer>();
    Visualizer& v = visualizer();
    v.core().changeSettings([](settings::Settings& s) {
      s.inputWindowShown = 0;
      s.browserShown = 0;
    });
    ASSERT_EQ(v.createMainWindow("Zarno"), 0);
    // Message boxes would wait for a user.
    previousSink_ = platform::setMessageSink([this](std::string_view m) { messages_.emplace_back(m); });
    v.core().changeSettings([](settings::Settings& s) { s.kaleidoscope = 0; });
    ASSERT_TRUE(v.core().setBene("p=pal(5); x*3+y*5", "Known", false));
    frames(35);  // past the cross-fade
    undoBase_ = v.core().undoCount();
  }
  void TearDown() override {
    bound_.reset();
    platform::setMessageSink(previousSink_);
  }

  Visualizer& visualizer() { return bound_->visualizer; }
  visual::VisualCore& core() { return bound_->visualizer.core(); }
  // The live bene's picture, copied.
  const surface::ImageSurface& livePicture() {
    EXPECT_TRUE(core().copyLivePicture(picture_));
    return picture_;
  }
  // Undo entries pushed since the set-up.
  size_t undos() { return core().undoCount() - undoBase_; }
  MainWindow* window() { return visualizer().mainWindow(); }
  FrameView* view() { return window()->view(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      QApplication::processEvents();
      visualizer().renderFrame();
    }
  }
  // Whether the window shows the bene's picture at `zoom`, pixel for pixel.
  ::testing::AssertionResult showsPicture(int zoom) {
    const surface::ImageSurface& picture = livePicture();
    const QImage canvas = shownPixels(view());
    if (canvas.width() != picture.width() * zoom || canvas.height() != picture.height() * zoom)
      return ::testing::AssertionFailure() << "canvas " << canvas.width() << "x" << canvas.height();
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        if (canvas.pixel(x, y) != pictureColour(picture, x / zoom, y / zoom))
          return ::testing::AssertionFailure() << "at " << x << "," << y << std::hex << ": " << canvas.pixel(x, y)
                                               << " instead of " << pictureColour(picture, x / zoom, y / zoom);
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<BoundVisualizer> bound_;
  surface::ImageSurface picture_;
  size_t undoBase_ = 0;
  std::vector<std::string> messages_;
  platform::MessageSink previousSink_;
};

TEST_F(MainWindowTest, TheWindowIsNamedZarnoAndShowsThePictureAtItsSize) {
  EXPECT_EQ(window()->objectName(), "Zarno");
  EXPECT_EQ(window()->windowTitle(), "Zarno - Known");
  EXPECT_EQ(view()->size(), QSize(256, 256));
  EXPECT_TRUE(showsPicture(1));
  EXPECT_NE(window()->menuBar(), nullptr);
}

TEST_F(MainWindowTest, EveryWindowCarriesTheProgramIconInEverySize) {
  const QIcon icon = window()->windowIcon();
  ASSERT_FALSE(icon.isNull());
  QList<int> sides;
  for (const QSize& size : icon.availableSizes()) sides << size.width();
  EXPECT_EQ(sides, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
  // The other windows (tool windows, dialogs, full screen) fall back to the application's.
  EXPECT_EQ(QApplication::windowIcon().availableSizes(), icon.availableSizes());
  ASSERT_NE(visualizer().inputWindow(), nullptr);
  EXPECT_EQ(visualizer().inputWindow()->windowIcon().availableSizes(), icon.availableSizes());
}

TEST_F(MainWindowTest, ALargerPictureWithoutTheScaleLimitFitsTheWindowAndTheChildren) {
  visual::VisualCore& v = core();
  v.changeSettings([](settings::Settings& s) { s.scaleImage256 = 0; });
  const std::string path = std::string(std::getenv("ZARNO_HOME")) + "/wide-source.jpg";
  QImage wide(QSize(640, 360), QImage::Format_RGB32);
  wide.fill(Qt::darkCyan);
  ASSERT_TRUE(wide.save(QString::fromStdString(path)));
  window()->show();
  v.setBreedMode(true);
  v.openSourceImage(path);
  frames(2);
  ASSERT_EQ(v.sourceImage().width(), 640);
  EXPECT_EQ(v.live()->size, (visual::Size{640, 360}));
  // Breed mode shows the grid at twice the picture, every child at the new size (a quarter of
  // it, in a cell of twice its own).
  EXPECT_EQ(view()->size(), QSize(1280, 720));
  ASSERT_TRUE(v.hasChild(0));
  EXPECT_EQ(v.cellRect(0).width(), 2 * 640 / 4);
  v.setBreedMode(false);
  frames(2);
  EXPECT_EQ(view()->size(), QSize(640, 360));
  EXPECT_TRUE(showsPicture(1));
}

TEST_F(MainWindowTest, ZoomTwoFitsTheWindowTo512AndDoublesEveryPixel) {
  core().changeScale(true);
  EXPECT_EQ(view()->size(), QSize(512, 512));
  frames(1);
  EXPECT_TRUE(showsPicture(2));
  core().changeScale(false);
  EXPECT_EQ(view()->size(), QSize(256, 256));
  // Growing only: a larger window stays as it is, the picture is tiled over it.
  window()->resize(400, 300);
  visualizer().fitWindow(false, true);
  EXPECT_EQ(view()->size(), QSize(400, 300 - (window()->height() - view()->height())));
}

TEST_F(MainWindowTest, AClickMutatesAndTheWheelUndoes) {
  const std::string before = liveText(core());
  QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(undos(), 1u);
  QWheelEvent away(QPointF(10, 10), view()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view(), &away);
  EXPECT_EQ(liveText(core()), before);
  EXPECT_EQ(undos(), 0u);
  // Half a notch does nothing; the other half towards the user is a click.
  QWheelEvent half(QPointF(10, 10), view()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -60), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view(), &half);
  EXPECT_EQ(undos(), 0u);
  QApplication::sendEvent(view(), &half);
  EXPECT_EQ(undos(), 1u);
}

TEST_F(MainWindowTest, TheMiddleButtonCoversTheScreenAndComesBack) {
  QScreen* screen = window()->screen();
  QTest::mouseClick(view(), Qt::MiddleButton, {}, QPoint(10, 10));
  ASSERT_TRUE(visualizer().fullScreen());
  FrameView* full = visualizer().display().window();
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(full->isVisible());
  EXPECT_EQ(full->geometry(), screen->geometry());
  EXPECT_FALSE(window()->isVisible());
  EXPECT_EQ(full->cursor().shape(), Qt::BlankCursor);
  frames(2);
  // The 320 × 240 mode, 16-bit, scaled to the screen: the picture's pixel sits where the mode
  // puts it (centred tiling, 32 pixels in), as 5-6-5 colour.
  const surface::ImageSurface& picture = livePicture();
  const QImage canvas = shownPixels(full);
  const FrameTarget target = full->prepareCanvas();
  const int32_t ox = target.output.left + (32 * target.output.width() + 319) / 320;
  const int32_t oy = target.output.top;
  const uint32_t expected = pictureColour(picture, 0, 0);
  const uint32_t shown = canvas.pixel(ox, oy);
  EXPECT_EQ(shown & 0xF8F8F8, expected & 0xF8F8F8) << std::hex << shown << " " << expected;
  QTest::mouseClick(full, Qt::MiddleButton, {}, QPoint(10, 10));
  EXPECT_FALSE(visualizer().fullScreen());
  EXPECT_EQ(visualizer().display().window(), nullptr);
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(view()->size(), QSize(256, 256));
}

TEST_F(MainWindowTest, AFailedFullScreenEntryEndsWindowed) {
  // A screen too small for any mode: full screen is unavailable.
  visualizer().display().initDisplay(QSize(300, 200));
  // Hidden beforehand so that the later check can tell whether the failed entry brings the menu
  // bar back.
  visualizer().showMenuBar(false);
  visualizer().setFullScreen(true);
  EXPECT_FALSE(visualizer().fullScreen());
  EXPECT_FALSE(visualizer().display().fullScreenFlag);
  EXPECT_TRUE(window()->isVisible());
  EXPECT_TRUE(visualizer().menuBarShown());
  EXPECT_EQ(visualizer().hiddenWindowCount(), 0);
}

TEST_F(MainWindowTest, FullScreenHidesAtMostSixteenWindowsAndShowsThemAgain) {
  std::vector<std::unique_ptr<QWidget>> others;
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<QWidget>());
    others.back()->show();
  }
  visualizer().setFullScreen(true);
  ASSERT_TRUE(visualizer().fullScreen());
  EXPECT_EQ(visualizer().hiddenWindowCount(), 16);
  int visible = 0;
  for (const auto& w : others) visible += w->isVisible();
  // With the main window among the sixteen, 15 of the 20 others are hidden and 5 stay visible.
  EXPECT_EQ(visible, 20 + 1 - 16);  // the main window is one of the hidden
  visualizer().setFullScreen(false);
  for (const auto& w : others) EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(window()->isVisible());
}

TEST_F(MainWindowTest, TheFrameRateOverlaySitsOpaqueInTheTopLeftCorner) {
  core().changeSettings([](settings::Settings& s) { s.displayFrameRate = 1; });
  frames(1);
  const QImage canvas = shownPixels(view());
  const QColor base = view()->palette().color(QPalette::Base);
  // The box starts at the corner and the picture goes on right of the text.
  EXPECT_EQ(canvas.pixelColor(0, 0), base);
  const surface::ImageSurface& picture = livePicture();
  EXPECT_EQ(canvas.pixel(255, 255), pictureColour(picture, 255, 255));
  EXPECT_EQ(canvas.pixel(255, 0), pictureColour(picture, 255, 0));
}

TEST_F(MainWindowTest, APaintWhileAFrameHoldsTheLockRepeatsTheLastPicture) {
  std::atomic<bool> held{false}, release{false};
  // Another thread's frame holds the core's lock while its paint waits.
  std::thread holder([&] {
    core().frame({0, 0}, [&] {
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!held) std::this_thread::yield();
  view()->setComposed(false);
  view()->repaint();  // returns after the short wait, showing what the canvas holds
  release = true;
  holder.join();
  EXPECT_TRUE(showsPicture(1));
}

TEST_F(MainWindowTest, ClosingTheWindowTellsTheHostToQuitWithCodeZero) {
  EXPECT_EQ(bound_->host.count(ZARNO_WM_QUIT), 0);
  window()->close();
  // Deletion of the closed window is deferred, and processEvents() would not carry it out here, so
  // the event is delivered by hand before mainWindow() is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(visualizer().mainWindow(), nullptr);
  ASSERT_EQ(bound_->host.count(ZARNO_WM_QUIT), 1);
  EXPECT_EQ(bound_->host.sent.back().wParam, 0u);
  visualizer().renderFrame();  // no window: frames still run
  visualizer().shutdown();
  visualizer().shutdown();
  // Repeated shutdowns must not send a second quit message.
  EXPECT_EQ(bound_->host.count(ZARNO_WM_QUIT), 1);
}

TEST_F(MainWindowTest, ExitFromTheMenuByKeysLeavesTheWindowAliveUntilTheHostsQuit) {
  window()->show();
  window()->activateWindow();
  QApplication::processEvents();
  QPointer<QMenuBar> bar = window()->menuBar();
  QPointer<MainWindow> shown = window();
  QTest::keyClick(window(), Qt::Key_F, Qt::AltModifier);
  QMenu* file = nullptr;
  for (QAction* action : bar->actions()) {
    if (action->text() == "&File") file = action->menu();
  }
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 2000));
  QPointer<QMenu> menu = file;
  QTest::keyClick(file, Qt::Key_X);
  // The menu's key handler has returned into a live menu and window: the host has been told to
  // quit, and the window is hidden but still there.
  EXPECT_FALSE(menu.isNull());
  ASSERT_FALSE(shown.isNull());
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(bound_->host.count(ZARNO_WM_QUIT), 1);
  // The host's Quit, after its loop: the window goes then.
  visualizer().shutdown();
  EXPECT_TRUE(shown.isNull());
  EXPECT_FALSE(core().live());
}

// Run with QT_SCALE_FACTOR=2: a picture pixel covers 2 × 2 device pixels.
TEST_F(MainWindowTest, OnAHighDensityScreenEveryPicturePixelStaysSharp) {
  if (view()->devicePixelRatioF() != 2.0) GTEST_SKIP() << "needs a device pixel ratio of 2 (QT_SCALE_FACTOR=2)";
  frames(1);
  EXPECT_EQ(view()->size(), QSize(256, 256));
  EXPECT_TRUE(showsPicture(2));
}

// A recording that fails says why: here the file grows past the process's size limit.
TEST_F(MainWindowTest, ARecordingThatCannotBeWrittenSaysWhy) {
  zarno::testing::TemporaryDirectory directory("recording");
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit{}, saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  limit.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ASSERT_TRUE(core().startRecording(directory / "too big.gif", media::kGifAnimation, media::AviEncoder::Uncompressed));
  for (int i = 0; i < 200 && core().recording(); ++i) frames(1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(core().recording());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].starts_with("There was an error writing animation\n\n")) << messages_[0];
  EXPECT_NE(messages_[0].find("File too large"), std::string::npos) << messages_[0];
}

// What cannot be read at start is said at start, once, in a note beside the window (a
// desktop user never sees standard error), and not again when the settings are saved.
TEST(StartupMessagesTest, AnUnreadableLibraryAndADirectoryInPlaceOfPluginIniAreSaidOnceAtStart) {
  zarno::testing::TemporaryDirectory home("startup");
  zarno::testing::EnvironmentVariable zarnoHome("ZARNO_HOME", home.path());
  std::filesystem::create_directory(home / "plugin.ini");
  std::filesystem::create_directory(home / "zarno.zar");
  BoundVisualizer bound;
  Visualizer& v = bound.visualizer;
  v.core().changeSettings([](settings::Settings& s) {
    s.inputWindowShown = 0;
    s.browserShown = 0;
  });
  ASSERT_EQ(v.createMainWindow("Zarno"), 0);
  const std::string note = v.noteText();
  EXPECT_NE(note.find("\"" + (home / "plugin.ini") + "\" is not a regular file"), std::string::npos) << note;
  EXPECT_NE(note.find("Zarno cannot read the bene library \"" + (home / "zarno.zar") + "\": it is a directory"),
            std::string::npos)
      << note;
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  std::vector<std::string> later;
  const platform::MessageSink previous =
      platform::setMessageSink([&](std::string_view m) { later.emplace_back(m); });
  v.core().saveSettings();
  platform::setMessageSink(previous);
  EXPECT_TRUE(later.empty()) << later.front();
}

}  // namespace
}  // namespace zarno::shell
