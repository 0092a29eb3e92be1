// The real zarno on a display of its own: what the window shows is compared with zarno-render's
// BMP of the same bene (read by Qt's image reader), and the user's clicks, wheel and keys are
// sent with xdotool, with and without a window manager.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <QImage>

#include "library/bene_library.h"
#include "library/library_files.h"
#include "host_test_support.h"
#include "x_session.h"

namespace zarno::host::testing {
namespace {

using namespace std::chrono_literals;

// No t, no sound, no pointer: the same picture every frame.
constexpr const char* kStillBene = "p=pal(9); x*y/64+x+y";


class ZarnoOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/setup.sh installs them)";
    work_ = makeTemporaryDirectory("on-screen");
    ASSERT_FALSE(work_.empty());
    home_ = work_ + "/home";
    std::filesystem::create_directories(home_);
    ASSERT_TRUE(writeDataDirectory(home_, {{"Still", kStillBene}}));
    // The reference picture, with the same data directory (the same default picture).
    ChildProcess render;
    ASSERT_TRUE(render.start({ZARNO_RENDER_PATH, "--bene", kStillBene, "--out", work_ + "/still.bmp"},
                             {"ZARNO_HOME=" + home_}, work_ + "/render.log"));
    ASSERT_EQ(render.wait(30s), 0);
    reference_ = QImage(QString::fromStdString(work_ + "/still.bmp")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference_.size(), QSize(256, 256));
  }
  void TearDown() override {
    zarno_.stop();
    session_.reset();
    if (!work_.empty() && !HasFailure()) std::filesystem::remove_all(work_);
  }

  void startZarno(bool windowManager) {
    session_ = std::make_unique<XSession>();
    ASSERT_TRUE(session_->start(1024, 768, windowManager, work_)) << "see " << work_;
    // In silence: these tests are about the picture and must meet no sound server of the user's.
    ASSERT_TRUE(zarno_.start({ZARNO_PATH, "--audio", "none"}, zarnoEnvironment(*session_, home_, work_), work_ + "/zarno.log"));
    ASSERT_TRUE(waitFor([&] { return session_->findWindow("^Zarno - Still$").has_value(); }, 15s))
        << "no window; see " << work_ << "/zarno.log";
    window_ = *session_->findWindow("^Zarno - Still$");
  }

  // Whether the window's picture area (its bottom 256·zoom rows, below any menu bar) shows the
  // reference picture with every pixel zoom × zoom.
  bool showsReference(int zoom, std::string* why = nullptr) {
    const std::optional<Picture> shot = session_->capture(window_);
    if (!shot) return false;
    const int side = 256 * zoom;
    if (shot->width != side || shot->height < side) {
      if (why != nullptr) *why = "window " + std::to_string(shot->width) + "x" + std::to_string(shot->height);
      return false;
    }
    const int top = shot->height - side;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const uint32_t want = reference_.pixel(x / zoom, y / zoom) & 0xFFFFFF;
        if (shot->at(x, top + y) != want) {
          if (why != nullptr) *why = "first difference at " + std::to_string(x) + "," + std::to_string(y);
          return false;
        }
      }
    }
    return true;
  }
  void expectReference(int zoom) {
    std::string why;
    EXPECT_TRUE(waitFor([&] { return showsReference(zoom, &why); }, 10s)) << "zoom " << zoom << ": " << why;
  }
  void xdotool(const std::string& arguments) { ASSERT_TRUE(session_->run("xdotool " + arguments)) << arguments; }

  // Left clicks until the picture changes (a mutation can leave it as it was); how many it took.
  int mutateByClicking() {
    for (int clicks = 1; clicks <= 4; ++clicks) {
      xdotool("mousemove --window " + window_ + " 128 128 click 1");
      if (waitFor([&] { return !showsReference(1); }, 3s)) return clicks;
    }
    return 0;
  }

  // The full-screen window: visible, frameless, covering the screen.
  bool fullScreenShown() {
    const std::optional<std::string> out = session_->run("xdotool search --onlyvisible --name '^Zarno'");
    if (!out) return false;
    std::istringstream ids(*out);
    std::string id;
    while (std::getline(ids, id)) {
      const std::optional<XSession::Geometry> g = session_->geometry(id);
      if (g && g->x == 0 && g->y == 0 && g->width == 1024 && g->height == 768) return true;
    }
    return false;
  }

  std::string work_, home_, window_;
  QImage reference_;
  std::unique_ptr<XSession> session_;
  ChildProcess zarno_;
};

TEST_F(ZarnoOnScreen, TheWindowShowsTheBeneAsZarnoRenderDrawsItAndFollowsTheUser) {
  startZarno(true);
  expectReference(1);
  // Right arrow: increase scale, the window grows to 512 × 512.
  xdotool("key --window " + window_ + " Right");
  expectReference(2);
  xdotool("key --window " + window_ + " Left");
  expectReference(1);

  const int clicks = mutateByClicking();
  ASSERT_GT(clicks, 0) << "four clicks left the picture as it was";
  for (int i = 0; i < clicks; ++i) xdotool("mousemove --window " + window_ + " 128 128 click 4");
  expectReference(1);

  xdotool("mousemove --window " + window_ + " 128 128 click 2");
  EXPECT_TRUE(waitFor([&] { return fullScreenShown(); }, 5s));
  xdotool("mousemove 512 384 click 2");
  EXPECT_TRUE(waitFor([&] { return session_->findWindow("^Zarno - Still$") && !fullScreenShown(); }, 5s));
  expectReference(1);

  // Closing the window through the window manager ends zarno, with status 0.
  xdotool("windowactivate --sync " + window_ + " key --clearmodifiers alt+F4");
  EXPECT_EQ(zarno_.wait(15s), 0) << "see " << work_ << "/zarno.log";
}

TEST_F(ZarnoOnScreen, WithoutAWindowManagerClicksStillCountAndFullScreenCoversTheScreen) {
  startZarno(false);
  expectReference(1);
  const int clicks = mutateByClicking();
  ASSERT_GT(clicks, 0);
  for (int i = 0; i < clicks; ++i) xdotool("mousemove --window " + window_ + " 128 128 click 4");
  expectReference(1);
  xdotool("mousemove --window " + window_ + " 128 128 click 2");
  EXPECT_TRUE(waitFor([&] { return fullScreenShown(); }, 5s));
  xdotool("mousemove 512 384 click 2");
  EXPECT_TRUE(waitFor([&] { return !fullScreenShown() && session_->findWindow("^Zarno - Still$"); }, 5s));
  expectReference(1);
}

}  // namespace
}  // namespace zarno::host::testing
