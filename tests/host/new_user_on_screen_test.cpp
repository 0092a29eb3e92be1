// What a new user runs into with the real zarno on a display of its own: File -> Exit by its
// keys, the program icon on every window, the tool windows beside the breed ring, and Maximise
// without a window manager.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "x_session.h"

namespace zarno::host::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStillBene = "p=pal(9); x*y/64+x+y";
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

bool overlap(const XSession::Geometry& a, const XSession::Geometry& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

class NewUserOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/setup.sh installs them)";
    work_ = makeTemporaryDirectory("new-user");
    ASSERT_FALSE(work_.empty());
    home_ = work_ + "/home";
  }
  void TearDown() override {
    zarno_.stop();
    session_.reset();
    if (!work_.empty() && !HasFailure()) std::filesystem::remove_all(work_);
  }

  // zarno on a new display with the test's data directory, its settings followed by `settings`.
  void startZarno(bool windowManager, const std::string& settings = "") {
    ASSERT_TRUE(writeDataDirectory(home_, {{"Still", kStillBene}}, settings));
    session_ = std::make_unique<XSession>();
    ASSERT_TRUE(session_->start(kScreenWidth, kScreenHeight, windowManager, work_)) << "see " << work_;
    ASSERT_TRUE(zarno_.start({ZARNO_PATH, "--audio", "none"},
                             {"DISPLAY=" + session_->display(), "ZARNO_HOME=" + home_, "QT_QPA_PLATFORM=xcb", "HOME=" + work_},
                             work_ + "/zarno.log"));
    ASSERT_TRUE(waitFor([&] { return session_->findWindow("^Zarno - Still$").has_value(); }, 15s))
        << "no window; see " << work_ << "/zarno.log";
    window_ = *session_->findWindow("^Zarno - Still$");
  }
  bool xdotool(const std::string& arguments) { return session_->run("xdotool " + arguments).has_value(); }
  // Keys with Ctrl go to the active window: the main window is made active first, again on
  // every look, since a tool window that maps meanwhile takes the focus from it.
  bool keyInMain(const std::string& keys) {
    const bool active = waitFor([&] {
      xdotool("windowactivate " + window_);
      const std::optional<std::string> id = session_->run("xdotool getactivewindow");
      return id && id->substr(0, id->find('\n')) == window_;
    }, 10s);
    return active && xdotool("key " + keys);
  }
  std::optional<XSession::Geometry> frameOf(const std::string& window) { return frameGeometry(*session_, window); }
  // The windows of zarno's process that are mapped now.
  int mappedWindows() {
    const std::optional<std::string> out = session_->run("xdotool search --onlyvisible --pid " + std::to_string(zarno_.pid()));
    if (!out) return 0;
    std::istringstream lines(*out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += !line.empty();
    return count;
  }
  std::string log() {
    std::ifstream in(work_ + "/zarno.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A picture of the screen in the work directory (kept when the test fails), for a person to
  // look at; only where ImageMagick is installed, which no check needs.
  void screenshot(const std::string& name) { session_->run("import -window root " + work_ + "/" + name + ".png"); }

  std::string work_, home_, window_;
  std::unique_ptr<XSession> session_;
  ChildProcess zarno_;
};

TEST_F(NewUserOnScreen, FileExitByItsKeysEndsZarnoWithStatusZeroAndKeepsTheSettings) {
  startZarno(true);
  ASSERT_TRUE(xdotool("windowactivate --sync " + window_));
  const int before = mappedWindows();
  ASSERT_TRUE(xdotool("key --window " + window_ + " alt+f"));
  // The File menu is a window of its own: wait for it, then choose Exit by its letter.
  ASSERT_TRUE(waitFor([&] { return mappedWindows() > before; }, 10s)) << "the File menu did not open";
  ASSERT_TRUE(xdotool("key x"));
  const std::optional<int> status = zarno_.wait(15s);
  ASSERT_TRUE(status.has_value()) << "zarno is still running; see " << work_;
  EXPECT_EQ(*status, 0) << log();
  std::ifstream ini(home_ + "/plugin.ini");
  const std::string settings((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(settings.find("Screen_x="), std::string::npos) << settings;
}

TEST_F(NewUserOnScreen, AfterEscClosesTheFileMenuTheNextLetterActs) {
  startZarno(true);
  ASSERT_TRUE(xdotool("windowactivate --sync " + window_));
  const int before = mappedWindows();
  ASSERT_TRUE(xdotool("key --window " + window_ + " alt+f"));
  ASSERT_TRUE(waitFor([&] { return mappedWindows() > before; }, 10s)) << "the File menu did not open";
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(waitFor([&] { return mappedWindows() == before; }, 10s)) << "Esc left the menu open";
  // O is the key of the Bene Browser and the letter of the Options menu.
  ASSERT_TRUE(xdotool("key o"));
  EXPECT_TRUE(waitFor([&] { return session_->findWindow("^Bene Browser").has_value(); }, 10s))
      << "O did not show the browser (" << mappedWindows() - before << " more windows)";
}

TEST_F(NewUserOnScreen, EveryWindowCarriesTheProgramIcon) {
  startZarno(true);
  // Ctrl-F shows the input window, Ctrl-O the browser, each beside the main window.
  std::optional<std::string> input, browser;
  ASSERT_TRUE(keyInMain("ctrl+f"));
  ASSERT_TRUE(waitFor([&] { return (input = session_->findWindow("^Zarno Bene Expression$")).has_value(); }, 10s));
  ASSERT_TRUE(keyInMain("ctrl+o"));
  ASSERT_TRUE(waitFor([&] { return (browser = session_->findWindow("^Bene Browser")).has_value(); }, 10s));
  for (const std::string& window : {window_, *input, *browser}) {
    const std::optional<std::string> icon = session_->run("xprop -id " + window + " _NET_WM_ICON");
    ASSERT_TRUE(icon.has_value()) << window;
    EXPECT_NE(icon->find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << window << ": " << icon->substr(0, 200);
    EXPECT_NE(icon->find("Icon (128 x 128)"), std::string::npos) << window;
    EXPECT_NE(icon->find("Icon (16 x 16)"), std::string::npos) << window;
  }
}

TEST_F(NewUserOnScreen, TheToolWindowsMoveOutOfTheBreedRing) {
  startZarno(true);
  // Ctrl-F shows the input window, Ctrl-O the browser, each beside the main window.
  std::optional<std::string> input, browser;
  ASSERT_TRUE(keyInMain("ctrl+f"));
  ASSERT_TRUE(waitFor([&] { return (input = session_->findWindow("^Zarno Bene Expression$")).has_value(); }, 10s));
  ASSERT_TRUE(keyInMain("ctrl+o"));
  ASSERT_TRUE(waitFor([&] { return (browser = session_->findWindow("^Bene Browser")).has_value(); }, 10s));
  const auto clear = [&] {
    const auto main = frameOf(window_), in = frameOf(*input), out = frameOf(*browser);
    return main && in && out && !overlap(*main, *in) && !overlap(*main, *out);
  };
  // Placed beside the window when first shown.
  ASSERT_TRUE(waitFor(clear, 10s)) << "the tool windows cover the window before breed mode";
  const int width = frameOf(window_)->width;
  ASSERT_TRUE(keyInMain("b"));
  ASSERT_TRUE(waitFor([&] { return frameOf(window_) && frameOf(window_)->width > width + 200; }, 10s));
  EXPECT_TRUE(waitFor(clear, 10s)) << "the tool windows cover the breed ring; see " << work_;
  screenshot("breed-ring");
}

TEST_F(NewUserOnScreen, WithoutAWindowManagerMaximiseCoversTheScreenAndComesBack) {
  startZarno(false);
  const std::optional<XSession::Geometry> normal = session_->geometry(window_);
  ASSERT_TRUE(normal.has_value());
  ASSERT_TRUE(xdotool("key --window " + window_ + " u"));
  EXPECT_TRUE(waitFor([&] {
    const auto now = session_->geometry(window_);
    return now && now->x == 0 && now->y == 0 && now->width == kScreenWidth && now->height == kScreenHeight;
  }, 10s)) << "U left the window as it was";
  screenshot("maximised");
  ASSERT_TRUE(xdotool("key --window " + window_ + " u"));
  std::optional<XSession::Geometry> now;
  EXPECT_TRUE(waitFor([&] {
    now = session_->geometry(window_);
    return now && now->width == normal->width && now->height == normal->height;
  }, 10s)) << "the second U did not bring the window back: " << (now ? now->width : -1) << "x" << (now ? now->height : -1)
           << " instead of " << normal->width << "x" << normal->height;
}

}  // namespace
}  // namespace zarno::host::testing
