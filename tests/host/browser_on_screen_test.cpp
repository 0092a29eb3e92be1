// The Bene Browser, the bene input window and the save dialog of the real zarno on a display of
// its own. What the windows show is compared with zarno-render's raw frames of the same benes;
// the user's keys, clicks, wheel and typing are sent with xdotool, and the input window's text
// is read back through the X clipboard with xclip.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "library/bene_library.h"
#include "library/library_files.h"
#include "host_test_support.h"
#include "x_session.h"

namespace zarno::host::testing {
namespace {

using namespace std::chrono_literals;

// The library every test starts with (every built-in bene tombstoned): in the browser's Name
// order, so view position i is kBenes[i]. Three of them move with t; the rest are the same
// every frame. All differ from each other at 64 × 64.
struct TestBene {
  const char* name;
  const char* text;
  bool moves = false;
};
constexpr std::array<TestBene, 24> kBenes = {{
    {"Cell 00", "p=pal(0); x+y"},
    {"Cell 01", "p=pal(1); x*y/32"},
    {"Cell 02", "p=pal(2); x^y+t*8", true},
    {"Cell 03", "p=pal(3); rad(x-128,y-128)*2"},
    {"Cell 04", "p=pal(24); theta(x-128,y-128)*4"},
    {"Cell 05", "p=pal(5); sin(x)+cos(y)"},
    {"Cell 06", "p=pal(6); x&y"},
    {"Cell 07", "[x,y]"},
    {"Cell 08", "p=pal(8); x|y"},
    {"Cell 09", "p=pal(9); x*y/64+x+y"},
    {"Cell 10", "p=pal(10); (x-y)*3"},
    {"Cell 11", "p=pal(11); sin(x*2)*cos(y*3)/64"},
    {"Cell 12", "p=pal(12); x*x/128+y"},
    {"Cell 13", "p=pal(13); abs(x-128)+abs(y-128)"},
    {"Cell 14", "r=x; g=255-x; b=x/2; x^y"},
    {"Cell 15", "p=pal(15); x*y/16+t*16+xm", true},
    {"Cell 16", "p=pal(16); xrot(x-128,y-128,64)"},
    {"Cell 17", "p=pal(17); yrot(x-128,y-128,32)*2"},
    {"Cell 18", "p=pal(18); tri(x)+saw(y)"},
    {"Cell 19", "p=pal(19); (x+y)%64*4"},
    {"Cell 20", "p=pal(20); x<<1^y"},
    {"Cell 21", "p=pal(21); x*3+y*5"},
    {"Cell 22", "p=pal(22); sqrt(x*y)"},
    {"Cell 23", "p=pal(23); t+x-y", true},
}};
constexpr int kMovingBene = 15;  // bottom right of the 4 × 4 grid: the one the pointer hovers
constexpr int kStillBene = 5;    // the one clicked

// Typed into the input window: first cut off, then completed.
constexpr const char* kTypedStart = "x*(y+";
constexpr const char* kTypedEnd = "1)";
constexpr const char* kTypedBene = "x*(y+1)";
// Applied and then saved under a name that sorts before every other.
constexpr const char* kSavedBene = "p=pal(12); x+y*2+t*8";
constexpr const char* kSavedName = "A Saved Wave";

constexpr int kColumns = 4;
constexpr int kRows = 4;
constexpr int kPreview = 64;
// A preview's frame number is the browser's count of previews rendered so far; frames up to
// this many are accepted for a bene that moves.
constexpr int kMovingFrames = 1024;

// What zarno-render makes of a bene: frames of 0xRRGGBB pixels, top row first.
struct Frames {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint32_t>> frames;
};

std::optional<Frames> readRawFrames(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t frameBytes = 768 + static_cast<size_t>(width) * height;
  if (bytes.empty() || bytes.size() % frameBytes != 0) return std::nullopt;
  Frames result{width, height, {}};
  for (size_t at = 0; at < bytes.size(); at += frameBytes) {
    const auto* palette = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint8_t index = static_cast<uint8_t>(bytes[at + 768 + i]);
      pixels[i] = uint32_t{palette[index * 3]} << 16 | uint32_t{palette[index * 3 + 1]} << 8 | palette[index * 3 + 2];
    }
    result.frames.push_back(std::move(pixels));
  }
  return result;
}

// Runs zarno-render once for each argument list, a few at a time (the machine is shared), with
// ZARNO_HOME=home; what each run wrote (standard output and error), or nothing for a run that
// failed.
std::vector<std::optional<std::string>> runRenders(const std::vector<std::vector<std::string>>& runs,
                                                   const std::string& home, const std::string& work) {
  static int runsSoFar = 0;
  constexpr size_t kParallel = 4;
  std::vector<std::optional<std::string>> outputs(runs.size());
  for (size_t first = 0; first < runs.size(); first += kParallel) {
    const size_t end = std::min(runs.size(), first + kParallel);
    std::vector<std::unique_ptr<ChildProcess>> running;
    std::vector<std::string> logs;
    for (size_t j = first; j < end; ++j) {
      std::vector<std::string> argv{ZARNO_RENDER_PATH};
      argv.insert(argv.end(), runs[j].begin(), runs[j].end());
      logs.push_back(work + "/render" + std::to_string(runsSoFar++) + ".log");
      running.push_back(std::make_unique<ChildProcess>());
      running.back()->start(argv, {"ZARNO_HOME=" + home}, logs.back());
    }
    for (size_t j = first; j < end; ++j) {
      if (running[j - first]->wait(60s) != 0) continue;
      std::ifstream in(logs[j - first]);
      outputs[j] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
  }
  return outputs;
}

// The test's library and settings.
bool writeDataDirectory(const std::string& home) {
  std::vector<NamedBene> benes;
  for (const TestBene& bene : kBenes) benes.push_back({bene.name, bene.text});
  return writeDataDirectory(home, benes, "BeneBrowserWidth=4\nBeneBrowserHeight=4\n");
}

// The pixels of a w × h area of a screenshot.
std::vector<uint32_t> area(const Picture& shot, int left, int top, int w, int h) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(w) * h);
  for (int y = top; y < top + h; ++y) {
    for (int x = left; x < left + w; ++x) {
      pixels.push_back(x < shot.width && y < shot.height ? shot.at(x, y) : 0xFF000000u);
    }
  }
  return pixels;
}

bool matchesAnyFrame(const std::vector<uint32_t>& pixels, const Frames& reference) {
  return std::find(reference.frames.begin(), reference.frames.end(), pixels) != reference.frames.end();
}

class ZarnoOnScreenBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available())
      GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/setup.sh installs them)";
    work_ = makeTemporaryDirectory("browser-on-screen");
    ASSERT_FALSE(work_.empty());
    home_ = work_ + "/home";
    ASSERT_TRUE(writeDataDirectory(home_));
    session_ = std::make_unique<XSession>();
    ASSERT_TRUE(session_->start(1024, 768, true, work_)) << "see " << work_;
    ASSERT_TRUE(
        zarno_.start({ZARNO_PATH, "--audio", "none"},
                     zarnoEnvironment(*session_, home_, work_),
                     work_ + "/zarno.log"));
    ASSERT_TRUE(waitFor([&] { return session_->findWindow("^Zarno - Cell [0-9]+$").has_value(); }, 20s))
        << "no main window; see " << work_ << "/zarno.log";
    main_ = *session_->findWindow("^Zarno - Cell [0-9]+$");
    parkPointer();
  }
  void TearDown() override {
    zarno_.stop();
    session_.reset();
    if (!work_.empty() && !HasFailure()) std::filesystem::remove_all(work_);
  }

  // zarno-render's frames of these benes: a 256 × 256 coordinate space at this block size, one
  // frame of a still bene, kMovingFrames of one that moves. Rendered with a data directory of
  // their own, which has the same default picture as zarno's.
  struct FrameRequest {
    std::string text;
    int scale;
    bool moves;
  };
  std::vector<Frames> renderFrames(const std::vector<FrameRequest>& requests) {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> raws;
    for (const FrameRequest& request : requests) {
      raws.push_back(work_ + "/frames" + std::to_string(framesSoFar_++) + ".raw");
      runs.push_back({"--bene", request.text, "--size", "256x256", "--scale", std::to_string(request.scale), "--frames",
                      request.moves ? std::to_string(kMovingFrames) : "1", "--raw", raws.back(), "--quiet"});
    }
    const std::vector<std::optional<std::string>> outputs = runRenders(runs, work_ + "/render-home", work_);
    std::vector<Frames> result(requests.size());
    for (size_t j = 0; j < requests.size(); ++j) {
      const int side = 256 / requests[j].scale;
      std::optional<Frames> frames = readRawFrames(raws[j], side, side);
      EXPECT_TRUE(outputs[j] && frames) << "zarno-render made no frames of " << requests[j].text << "; see " << work_;
      if (outputs[j] && frames) result[j] = std::move(*frames);
      EXPECT_EQ(result[j].frames.size() > 1, requests[j].moves) << requests[j].text;
    }
    return result;
  }
  // The previews of the first `count` benes of the library.
  std::vector<Frames> renderPreviews(size_t count) {
    std::vector<FrameRequest> requests;
    for (size_t i = 0; i < count; ++i) requests.push_back({kBenes[i].text, 4, kBenes[i].moves});
    return renderFrames(requests);
  }
  // The printed form of a bene, as the visualiser writes it into the input window.
  std::string printed(const std::string& text) {
    std::string out =
        runRenders({{"--bene", text, "--print", "--quiet"}}, work_ + "/render-home", work_)[0].value_or("");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The whole screen as it is now, kept in the work directory (which stays after a failure);
  // what a failure message names for the reader to look at.
  std::string keepScreen(const std::string& name) {
    const std::string path = work_ + "/" + name + ".xwd";
    session_->run("xwd -silent -root > '" + path + "'");
    return " (the screen: " + path + ")";
  }

  void xdotool(const std::string& arguments) { ASSERT_TRUE(session_->run("xdotool " + arguments)) << arguments; }
  // Out of every window of zarno, so no cell is hovered.
  void parkPointer() { xdotool("mousemove 1010 750"); }
  std::string windowName(const std::string& window) {
    std::string name = session_->run("xdotool getwindowname " + window).value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  std::string activeWindow() {
    std::string id = session_->run("xdotool getactivewindow").value_or("");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  std::string clipboard() { return session_->run("xclip -o -selection clipboard").value_or(""); }

  std::optional<XSession::Geometry> framed(const std::string& window) { return frameGeometry(*session_, window); }
  static std::string describe(const std::optional<XSession::Geometry>& g) {
    if (!g) return "unknown";
    return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
           std::to_string(g->height);
  }
  // Qt measures a frame without the one-pixel X border openbox draws around it, so windows
  // placed frame to frame may share that border.
  static bool near(int a, int b) { return std::abs(a - b) <= 1; }

  // Keys typed in the main window, as a user does: it is made the active window first (Qt
  // gives a key to the window that has the focus, whichever window the event names).
  void keyInMain(const std::string& keys) {
    xdotool("windowactivate " + main_);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == main_; }, 10s)) << "the main window did not become active";
    xdotool("key " + keys);
  }
  // Ctrl-O in the main window; the browser's window id.
  std::string showBrowser() {
    keyInMain("ctrl+o");
    std::optional<std::string> browser;
    waitFor([&] { return (browser = session_->findWindow("^Bene Browser - by Name \\(Ascending\\)$")).has_value(); },
            10s);
    EXPECT_TRUE(browser) << "Ctrl-O showed no browser; see " << work_ << "/zarno.log";
    return browser.value_or("");
  }
  // Ctrl-F in the main window; the input window's id once it has the keyboard focus.
  std::string showInputWindow() {
    keyInMain("ctrl+f");
    std::optional<std::string> input;
    EXPECT_TRUE(waitFor([&] { return (input = session_->findWindow("^Zarno Bene Expression$")).has_value(); }, 10s))
        << "Ctrl-F showed no input window";
    if (!input) return "";
    EXPECT_TRUE(waitFor([&] { return activeWindow() == *input; }, 10s)) << "the input window did not take the focus";
    return *input;
  }

  // The cell geometry of the browser as shown: 64 wide, the window's height over the rows high.
  struct Grid {
    int cellHeight = 0;
  };
  Grid browserGrid(const std::string& browser) {
    const std::optional<XSession::Geometry> g = session_->geometry(browser);
    EXPECT_TRUE(g);
    if (!g) return {};
    EXPECT_GT(g->width, kColumns * kPreview) << "no room for the scroll bar";
    EXPECT_EQ(g->height % kRows, 0) << "the window is not rows × whole cells high: " << g->height;
    EXPECT_GT(g->height / kRows, kPreview) << "no caption line";
    return {g->height / kRows};
  }

  // The picture of cell k of the grid (its caption left out).
  static std::vector<uint32_t> cellPicture(const Picture& shot, const Grid& grid, int k) {
    return area(shot, k % kColumns * kPreview, k / kColumns * grid.cellHeight, kPreview, kPreview);
  }

  // Whether cell k of the browser shows view position first + k, for every k; `why` names the
  // cells that do not.
  bool gridShows(const std::string& browser, const Grid& grid, const std::vector<Frames>& previews, int first,
                 std::string* why) {
    const std::optional<Picture> shot = session_->capture(browser);
    if (!shot) return false;
    std::string wrong;
    for (int k = 0; k < kColumns * kRows; ++k) {
      if (!matchesAnyFrame(cellPicture(*shot, grid, k), previews[static_cast<size_t>(first + k)])) {
        wrong += " " + std::to_string(k);
      }
    }
    if (why != nullptr) *why = wrong.empty() ? "" : "cells" + wrong + " differ from zarno-render";
    return wrong.empty();
  }
  void expectGrid(const std::string& browser, const Grid& grid, const std::vector<Frames>& previews, int first) {
    std::string why;
    EXPECT_TRUE(waitFor([&] { return gridShows(browser, grid, previews, first, &why); }, 15s))
        << "first " << first << ": " << why << keepScreen("grid");
  }

  // Whether the main window's picture area (its bottom 256 rows) is this frame.
  bool mainShows(const Frames& picture) {
    const std::optional<Picture> shot = session_->capture(main_);
    if (!shot || shot->width != picture.width || shot->height < picture.height) return false;
    return area(*shot, 0, shot->height - picture.height, picture.width, picture.height) == picture.frames[0];
  }

  // Reddish pixels of a window: the colour of the compile-error line.
  int reddishPixels(const std::string& window) {
    const std::optional<Picture> shot = session_->capture(window);
    if (!shot) return -1;
    return static_cast<int>(std::count_if(shot->pixels.begin(), shot->pixels.end(), [](uint32_t p) {
      const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      return r >= 150 && g <= 90 && b <= 90;
    }));
  }

  std::string work_, home_, main_;
  int framesSoFar_ = 0;
  std::unique_ptr<XSession> session_;
  ChildProcess zarno_;
};

TEST_F(ZarnoOnScreenBrowser, CtrlOShowsLivePreviewsBesideTheMainWindowThatClickWheelAndHoverDrive) {
  // The pictures of the first 16 benes and of the row the wheel brings in, all different.
  const std::vector<Frames> previews = renderPreviews(kColumns * kRows + kColumns);
  const std::vector<Frames> clicked = renderFrames({{kBenes[kStillBene].text, 1, false}});
  ASSERT_FALSE(HasFailure());
  for (size_t i = 0; i < previews.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      ASSERT_TRUE(previews[i].frames[0] != previews[j].frames[0]) << i << " looks like " << j;
  }

  const std::string browser = showBrowser();
  ASSERT_FALSE(browser.empty());

  // Beside the main window, frame to frame; their bottoms level unless that would take the
  // browser above the screen.
  std::optional<XSession::Geometry> owner, beside;
  EXPECT_TRUE(waitFor(
      [&] {
        owner = framed(main_);
        beside = framed(browser);
        return owner && beside && near(beside->x, owner->x + owner->width) &&
               (near(beside->y + beside->height, owner->y + owner->height) || beside->y == 0);
      },
      5s))
      << "main window frame " << describe(owner) << ", browser frame " << describe(beside);

  const Grid grid = browserGrid(browser);
  ASSERT_GT(grid.cellHeight, kPreview);
  expectGrid(browser, grid, previews, 0);
  {
    // Every cell has its caption: green text on black under the picture.
    const std::optional<Picture> shot = session_->capture(browser);
    ASSERT_TRUE(shot);
    for (int k = 0; k < kColumns * kRows; ++k) {
      const std::vector<uint32_t> caption =
          area(*shot, k % kColumns * kPreview, k / kColumns * grid.cellHeight + kPreview, kPreview,
               grid.cellHeight - kPreview);
      EXPECT_GE(std::count_if(caption.begin(), caption.end(),
                              [](uint32_t p) { return (p >> 8 & 0xFF) >= 128 && (p >> 16) < 100; }),
                5)
          << "cell " << k << " has no caption";
    }
  }

  // The wheel towards the user scrolls one row down, away from the user back up.
  xdotool("mousemove --window " + browser + " 100 100 click 5");
  parkPointer();
  expectGrid(browser, grid, previews, kColumns);
  xdotool("mousemove --window " + browser + " 100 100 click 4");
  parkPointer();
  expectGrid(browser, grid, previews, 0);

  // A click loads the bene into the main window.
  const int clickX = kStillBene % kColumns * kPreview + 32, clickY = kStillBene / kColumns * grid.cellHeight + 32;
  xdotool("mousemove --window " + browser + " " + std::to_string(clickX) + " " + std::to_string(clickY) + " click 1");
  parkPointer();
  EXPECT_TRUE(waitFor([&] { return windowName(main_) == std::string("Zarno - ") + kBenes[kStillBene].name; }, 10s))
      << windowName(main_);
  EXPECT_TRUE(waitFor([&] { return mainShows(clicked[0]); }, 10s))
      << "the main window does not show " << kBenes[kStillBene].name << keepScreen("clicked");

  // Hovering animates the cell under the pointer, and only that one. The pointer stands low in
  // the cell of the bottom row, so that a tooltip opens below the pictures.
  const int hoverLeft = kMovingBene % kColumns * kPreview, hoverTop = kMovingBene / kColumns * grid.cellHeight;
  xdotool("mousemove --window " + browser + " " + std::to_string(hoverLeft + 40) + " " + std::to_string(hoverTop + 58));
  auto cells = [&](const Picture& shot) {
    std::vector<std::vector<uint32_t>> result;
    for (int k = 0; k < kColumns * kRows; ++k) result.push_back(cellPicture(shot, grid, k));
    return result;
  };
  std::vector<std::vector<std::vector<uint32_t>>> shots;
  // Three screenshots, each with the hovered cell changed from the one before.
  ASSERT_TRUE(waitFor(
      [&] {
        const std::optional<Picture> shot = session_->capture(browser);
        if (!shot) return false;
        std::vector<std::vector<uint32_t>> now = cells(*shot);
        if (shots.empty() || now[kMovingBene] != shots.back()[kMovingBene]) shots.push_back(std::move(now));
        return shots.size() >= 3;
      },
      15s))
      << "the hovered cell did not move";
  for (int k = 0; k < kColumns * kRows; ++k) {
    if (k == kMovingBene) continue;
    EXPECT_TRUE(shots.front()[static_cast<size_t>(k)] == shots.back()[static_cast<size_t>(k)])
        << "cell " << k << " moved too";
    EXPECT_TRUE(matchesAnyFrame(shots.back()[static_cast<size_t>(k)], previews[static_cast<size_t>(k)]))
        << "cell " << k;
  }
  parkPointer();
}

TEST_F(ZarnoOnScreenBrowser, CtrlFShowsTheLiveBeneAndCtrlEnterAppliesWhatIsTyped) {
  const std::string name = windowName(main_).substr(std::string("Zarno - ").size());
  const auto live = std::find_if(kBenes.begin(), kBenes.end(), [&](const TestBene& bene) { return bene.name == name; });
  ASSERT_NE(live, kBenes.end()) << name;
  const std::string liveText = printed(live->text);
  const std::vector<Frames> typed = renderFrames({{kTypedBene, 1, false}});
  ASSERT_FALSE(HasFailure());
  const std::string input = showInputWindow();
  ASSERT_FALSE(input.empty());
  // Below the main window, frame to frame, left edges level.
  std::optional<XSession::Geometry> owner, below;
  EXPECT_TRUE(waitFor(
      [&] {
        owner = framed(main_);
        below = framed(input);
        return owner && below && near(below->x, owner->x) && near(below->y, owner->y + owner->height);
      },
      5s))
      << "main window frame " << describe(owner) << ", input window frame " << describe(below) << keepScreen("input");

  // The edit holds the live bene's text: select it all and copy it.
  xdotool("key ctrl+a ctrl+c");
  EXPECT_TRUE(waitFor([&] { return clipboard() == liveText; }, 10s))
      << "copied '" << clipboard() << "', the live bene is '" << liveText << "'";
  const int quiet = reddishPixels(input);
  ASSERT_GE(quiet, 0);

  // Half a bene shows the error line; the whole one takes it away again.
  xdotool(std::string("type --delay 20 '") + kTypedStart + "'");
  EXPECT_TRUE(waitFor([&] { return reddishPixels(input) > quiet + 100; }, 10s)) << "no error line under the edit";
  xdotool(std::string("type --delay 20 '") + kTypedEnd + "'");
  EXPECT_TRUE(waitFor([&] { return reddishPixels(input) <= quiet; }, 10s)) << "the error line stayed";
  xdotool("key ctrl+a ctrl+c");
  EXPECT_TRUE(waitFor([&] { return clipboard() == kTypedBene; }, 10s)) << "the edit holds '" << clipboard() << "'";

  xdotool("key ctrl+Return");
  EXPECT_TRUE(waitFor([&] { return windowName(main_) == "Zarno - Unknown"; }, 10s)) << windowName(main_);
  EXPECT_TRUE(waitFor([&] { return mainShows(typed[0]); }, 10s))
      << "the main window does not show " << kTypedBene << keepScreen("typed");
}

TEST_F(ZarnoOnScreenBrowser, CtrlSShowsAMovingPreviewAndOkAddsTheBeneToTheBrowserAndTheLibraryFile) {
  const std::string input = showInputWindow();
  ASSERT_FALSE(input.empty());
  xdotool("key ctrl+a");
  xdotool(std::string("type --delay 20 '") + kSavedBene + "'");
  xdotool("key ctrl+Return");
  ASSERT_TRUE(waitFor([&] { return windowName(main_) == "Zarno - Unknown"; }, 10s)) << windowName(main_);

  const std::vector<Frames> previews = renderPreviews(kColumns * kRows);
  const std::vector<Frames> savedPreview = renderFrames({{kSavedBene, 4, true}});
  const std::string savedText = printed(kSavedBene);
  ASSERT_FALSE(HasFailure());

  const std::string browser = showBrowser();
  ASSERT_FALSE(browser.empty());
  const Grid grid = browserGrid(browser);
  ASSERT_GT(grid.cellHeight, kPreview);
  parkPointer();
  expectGrid(browser, grid, previews, 0);

  keyInMain("ctrl+s");
  std::optional<std::string> dialog;
  ASSERT_TRUE(waitFor([&] { return (dialog = session_->findWindow("^Save Bene Expression$")).has_value(); }, 10s))
      << "Ctrl-S showed no save dialog";
  // The preview moves: two screenshots differ over a picture's area, not only a caret's.
  std::optional<Picture> before;
  ASSERT_TRUE(waitFor([&] { return (before = session_->capture(*dialog)).has_value(); }, 5s));
  int changed = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        const std::optional<Picture> after = session_->capture(*dialog);
        if (!after || after->width != before->width || after->height != before->height) return false;
        changed = 0;
        left = top = 1 << 30;
        right = bottom = -1;
        for (int y = 0; y < after->height; ++y) {
          for (int x = 0; x < after->width; ++x) {
            if (after->at(x, y) == before->at(x, y)) continue;
            ++changed;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
          }
        }
        return changed > 2000 && right - left >= 100 && bottom - top >= 100;
      },
      10s))
      << changed << " pixels changed, within " << right - left + 1 << " x " << bottom - top + 1;

  // The name is focused with the live bene's name in it: type over it, Enter is OK. Keys typed
  // before the dialog has the focus would go to the main window.
  ASSERT_TRUE(waitFor([&] { return activeWindow() == *dialog; }, 10s)) << "the save dialog did not take the focus";
  xdotool("key ctrl+a ctrl+c");
  EXPECT_TRUE(waitFor([&] { return clipboard() == "Unknown"; }, 10s)) << "the name field holds '" << clipboard() << "'";
  xdotool(std::string("type --delay 20 '") + kSavedName + "'");
  xdotool("key Return");
  EXPECT_TRUE(waitFor([&] { return !session_->findWindow("^Save Bene Expression$"); }, 10s)) << "the dialog stayed";
  // The live bene is now the saved one.
  EXPECT_TRUE(waitFor([&] { return windowName(main_) == std::string("Zarno - ") + kSavedName; }, 10s))
      << windowName(main_);

  // In the library file, read back by the library's own reader.
  const library::BeneRecord* saved = nullptr;
  std::unique_ptr<library::BeneLibrary> file;
  EXPECT_TRUE(waitFor(
      [&] {
        file = std::make_unique<library::BeneLibrary>();
        if (!library::readLibraryFile(*file, home_ + "/zarno.zar", false)) return false;
        const int32_t found = file->findRecord(kSavedName, std::nullopt);
        saved = found >= 0 ? file->record(static_cast<size_t>(found)) : nullptr;
        return saved != nullptr;
      },
      10s))
      << "zarno.zar has no bene named " << kSavedName;
  if (saved != nullptr) {
    EXPECT_EQ(saved->beneTextOrEmpty(), savedText);
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(saved->creatorText(), user->pw_name);
    EXPECT_EQ(saved->deleted(), 0);
  }
  // In the browser: first by name, every other cell one further on.
  std::vector<Frames> shifted{savedPreview[0]};
  shifted.insert(shifted.end(), previews.begin(), previews.end() - 1);
  expectGrid(browser, grid, shifted, 0);
}

}  // namespace
}  // namespace zarno::host::testing
