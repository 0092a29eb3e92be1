// The real zarno on displays of its own, doing what only a user at the screen does: breed mode's
// ring of children and a click on one, the automatic mutation and its pause while a dialog is
// open, Ctrl-C and Ctrl-V through the X clipboard, and a master sending benes to a slave in
// another process over loopback. Pictures are compared with zarno-render's BMPs of the same bene;
// the bene itself is read from the window title and from the clipboard.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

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

// The picture's side; in breed mode the window is twice as wide and high, the parent fills the
// middle and each child, computed at a quarter of the size, is stretched twice into its cell.
constexpr int kSide = 256;
constexpr int kCell = kSide / 2;
constexpr int kChildCount = 12;
// (column, row) of each child's cell in the 4 × 4 grid.
constexpr std::array<std::array<int, 2>, kChildCount> kCells = {{
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
}};


// Whether `shot` shows `image` with its top-left corner at (left, top), every pixel
// factor × factor.
bool shows(const Picture& shot, int left, int top, const QImage& image, int factor) {
  if (image.isNull() || left < 0 || top < 0 || left + image.width() * factor > shot.width ||
      top + image.height() * factor > shot.height) {
    return false;
  }
  for (int y = 0; y < image.height() * factor; ++y) {
    for (int x = 0; x < image.width() * factor; ++x) {
      if (shot.at(left + x, top + y) != (image.pixel(x / factor, y / factor) & 0xFFFFFF)) return false;
    }
  }
  return true;
}

// A free port on loopback now (the system's choice), for a listener that binds it next.
int freeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (s >= 0) close(s);
  return port;
}

// Whether something listens on `port` of loopback.
bool acceptsConnections(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// One zarno on an X server of its own with openbox, silent, from its own data directory.
class ZarnoOnDisplay {
 public:
  ~ZarnoOnDisplay() { zarno_.stop(); }

  // Starts the server and zarno and waits for the main window "Zarno - `beneName`"; an empty
  // text, or what went wrong.
  std::string start(const std::string& work, const std::string& home, const std::string& beneName) {
    work_ = work;
    std::filesystem::create_directories(work_);
    if (!session_.start(1024, 768, true, work_)) return "no X server or window manager; see " + work_;
    if (!zarno_.start({ZARNO_PATH, "--audio", "none"},
                      zarnoEnvironment(session_, home, work_),
                      work_ + "/zarno.log")) {
      return "zarno did not start";
    }
    const std::string title = "^Zarno - " + beneName + "$";
    if (!waitFor([&] { return session_.findWindow(title).has_value(); }, 20s)) return "no window; see " + work_ + "/zarno.log";
    window_ = *session_.findWindow(title);
    return {};
  }

  const XSession& session() const { return session_; }
  const std::string& window() const { return window_; }
  std::string title() const { return session_.run("xdotool getwindowname " + window_).value_or("\n"); }
  bool titleIs(const std::string& title) const { return this->title() == title + "\n"; }
  std::optional<Picture> shot() const { return session_.capture(window_); }

  // Makes `window` the active window and waits until it has the keyboard focus: keys typed
  // before that would go to whichever window had it.
  bool focus(const std::string& window) const {
    return session_.run("xdotool windowactivate --sync " + window) &&
           waitFor([&] { return session_.run("xdotool getwindowfocus") == window + "\n"; }, 10s);
  }
  bool activate() const { return focus(window_); }
  // Keys typed into the main window once it has the focus, as xdotool names them ("ctrl+c",
  // "BackSpace").
  bool key(const std::string& keys) const { return activate() && typeKeys(keys); }
  // Keys and text typed into whichever window has the focus (dialogs, menus).
  bool typeKeys(const std::string& keys) const { return session_.run("xdotool key --delay 50 " + keys).has_value(); }
  bool typeText(const std::string& text) const { return session_.run("xdotool type --delay 50 '" + text + "'").has_value(); }
  // The pointer off the window, so no child of breed mode animates under it.
  bool movePointerAway() const {
    const std::optional<XSession::Geometry> g = session_.geometry(window_);
    return g && session_.run("xdotool mousemove " + std::to_string(g->x + g->width + 40) + " " + std::to_string(g->y + 10));
  }
  // A click at (x, y) of the picture area, which ends `pictureHeight` rows below the window's
  // bottom edge (under the menu bar).
  bool clickPicture(int x, int y, int pictureHeight) const {
    const std::optional<Picture> now = shot();
    if (!now) return false;
    const int top = now->height - pictureHeight;
    return session_.run("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(top + y) +
                        " click 1")
        .has_value();
  }

  // The X clipboard's content as `target` (nothing when no program owns it).
  std::optional<std::string> clipboard(const std::string& target = "UTF8_STRING") const {
    return session_.run("xclip -selection clipboard -o -t " + target);
  }
  // Another program (xclip) owns the clipboard with `text` on it.
  bool setClipboard(const std::string& text) const {
    const std::string file = work_ + "/clipboard.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // xclip stays to serve the clipboard until another owner takes it; its output must not hold
    // up the pipe that runs it.
    return session_.run("xclip -selection clipboard -i " + file + " >/dev/null") &&
           waitFor([&] { return clipboard() == text; }, 5s);
  }
  // Ctrl-C, and what it put on the clipboard.
  std::optional<std::string> copiedText() const {
    const std::string marker = "(nothing copied)";
    if (!setClipboard(marker) || !key("ctrl+c")) return std::nullopt;
    std::optional<std::string> text;
    waitFor([&] { return (text = clipboard()) && *text != marker; }, 10s);
    if (!text || *text == marker) return std::nullopt;
    return text;
  }

  // The first visible window besides the main window whose name matches `pattern`.
  std::optional<std::string> otherWindow(const std::string& pattern) const {
    const std::optional<std::string> out = session_.run("xdotool search --onlyvisible --name '" + pattern + "'");
    if (!out) return std::nullopt;
    std::istringstream ids(*out);
    std::string id;
    while (std::getline(ids, id)) {
      if (!id.empty() && id != window_) return id;
    }
    return std::nullopt;
  }
  std::optional<std::string> waitForWindow(const std::string& pattern, std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    waitFor([&] { return (found = otherWindow(pattern)).has_value(); }, timeout);
    return found;
  }

 private:
  std::string work_;
  XSession session_;
  ChildProcess zarno_;
  std::string window_;
};

class OnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::available() || !std::filesystem::exists("/usr/bin/xclip")) {
      GTEST_SKIP() << "Xvfb, xdotool, xwd or xclip is not installed (scripts/setup.sh installs them)";
    }
    work_ = makeTemporaryDirectory("breed-link");
    ASSERT_FALSE(work_.empty());
  }
  void TearDown() override {
    if (!work_.empty() && !HasFailure()) std::filesystem::remove_all(work_);
  }

  // zarno-render's picture of `bene` with the data directory `home` (the same default source
  // picture): each pixel stands for scale × scale coordinates; after `frames` frames with the
  // pointer at `mouse`.
  QImage render(const std::string& home, std::string bene, int scale = 1, int frames = 1, const char* mouse = "0,0") {
    // The clipboard holds a statement a line; the command line takes them separated by ';'.
    std::replace(bene.begin(), bene.end(), '\n', ';');
    const std::string out = work_ + "/render" + std::to_string(++renders_) + ".bmp";
    ChildProcess render;
    if (!render.start({ZARNO_RENDER_PATH, "--bene", bene, "--scale", std::to_string(scale), "--frames",
                       std::to_string(frames), "--mouse", mouse, "--out", out},
                      {"ZARNO_HOME=" + home}, work_ + "/render.log") ||
        render.wait(30s) != 0) {
      return {};
    }
    return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  }
  // Whether `bene` shows the same picture whatever the frame and the pointer.
  bool isStill(const std::string& home, const std::string& bene) {
    const QImage first = render(home, bene);
    return !first.isNull() && render(home, bene, 1, 40) == first && render(home, bene, 1, 1, "200,100") == first;
  }

  std::string work_;
  int renders_ = 0;
};

class ZarnoOnScreenBreed : public OnScreenTest {};
class ZarnoOnScreenAutomation : public OnScreenTest {};
class ZarnoOnScreenClipboard : public OnScreenTest {};
class ZarnoOnScreenLink : public OnScreenTest {};

TEST_F(ZarnoOnScreenBreed, BShowsTwelveChildrenAroundTheParentAClickedChildBecomesItAndBackspaceUndoes) {
  const std::string home = work_ + "/home";
  ASSERT_TRUE(writeDataDirectory(home, {{"Still", kStillBene}}, ""));
  const QImage parent = render(home, kStillBene), parentQuarter = render(home, kStillBene, 4);
  ASSERT_EQ(parent.size(), QSize(kSide, kSide));
  ASSERT_EQ(parentQuarter.size(), QSize(kSide / 4, kSide / 4));
  ZarnoOnDisplay zarno;
  ASSERT_EQ(zarno.start(work_ + "/display", home, "Still"), "");
  // A press that activates the window is not a click on the picture: activate it long before.
  ASSERT_TRUE(zarno.activate());
  ASSERT_TRUE(zarno.movePointerAway());

  // The window doubles; the parent fills the middle, twelve mutated children ring it.
  const auto ringShown = [&](std::optional<Picture>& shot) {
    shot = zarno.shot();
    return shot && shot->width == 2 * kSide && shot->height >= 2 * kSide &&
           shows(*shot, kCell, shot->height - 2 * kSide + kCell, parent, 1);
  };
  std::optional<Picture> ring;
  ASSERT_TRUE(zarno.key("b"));
  ASSERT_TRUE(waitFor([&] { return ringShown(ring); }, 10s)) << "no ring around the parent; see " << work_;
  const auto cellLeft = [](int child) { return kCells[child][0] * kCell; };
  const auto cellTop = [](const Picture& shot, int child) { return shot.height - 2 * kSide + kCells[child][1] * kCell; };
  const auto cellPixels = [&](const Picture& shot, int child) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kCell; ++y) {
      for (int x = 0; x < kCell; ++x) pixels.push_back(shot.at(cellLeft(child) + x, cellTop(shot, child) + y));
    }
    return pixels;
  };
  // The children differ from the parent. A mutation leaves the picture as it was about one
  // time in eight and makes it all black about one time in eighty, which is also what a missing
  // child leaves; so most cells, not all, show a picture of their own.
  int ofTheirOwn = 0;
  for (int child = 0; child < kChildCount; ++child) {
    const std::vector<uint32_t> pixels = cellPixels(*ring, child);
    const bool black = std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; });
    ofTheirOwn += !black && !shows(*ring, cellLeft(child), cellTop(*ring, child), parentQuarter, 2) ? 1 : 0;
  }
  EXPECT_GE(ofTheirOwn, 7) << "children with a picture of their own";

  // A click outside every cell (on the parent) keeps the parent and breeds twelve new children.
  const Picture first = *ring;
  ASSERT_TRUE(zarno.clickPicture(kSide, kSide, 2 * kSide));
  ASSERT_TRUE(zarno.movePointerAway());
  int changed = 0;
  EXPECT_TRUE(waitFor([&] {
    if (!ringShown(ring)) return false;
    changed = 0;
    for (int child = 0; child < kChildCount; ++child) changed += cellPixels(first, child) != cellPixels(*ring, child) ? 1 : 0;
    return changed >= kChildCount / 2;
  }, 10s)) << "cells that changed: " << changed;
  EXPECT_TRUE(zarno.titleIs("Zarno - Still")) << zarno.title();

  // A click on a child makes it the parent: the cell showed that bene at a quarter of the size,
  // the middle shows it at full size. Children whose picture moves are checked only in their cell.
  bool middleCompared = false;
  for (const int child : {5, 0, 10, 7, 2}) {
    const Picture before = *ring;
    ASSERT_TRUE(zarno.clickPicture(cellLeft(child) + kCell / 2, kCells[child][1] * kCell + kCell / 2, 2 * kSide));
    ASSERT_TRUE(zarno.movePointerAway());
    ASSERT_TRUE(waitFor([&] { return zarno.titleIs("Zarno - Still+1"); }, 10s)) << "child " << child << ": " << zarno.title();
    const std::optional<std::string> bene = zarno.copiedText();
    ASSERT_TRUE(bene) << "Ctrl-C put no text on the clipboard";
    EXPECT_TRUE(shows(before, cellLeft(child), cellTop(before, child), render(home, *bene, 4), 2))
        << "child " << child << " did not show " << *bene;
    if (isStill(home, *bene)) {
      const QImage full = render(home, *bene);
      EXPECT_TRUE(waitFor([&] {
        const std::optional<Picture> shot = zarno.shot();
        return shot && shows(*shot, kCell, shot->height - 2 * kSide + kCell, full, 1);
      }, 10s)) << "the middle does not show " << *bene;
      middleCompared = true;
    }
    // Backspace brings the parent back, with new children around it.
    ASSERT_TRUE(zarno.key("BackSpace"));
    ASSERT_TRUE(waitFor([&] { return zarno.titleIs("Zarno - Still") && ringShown(ring); }, 10s))
        << "Backspace did not bring the parent back: " << zarno.title();
    if (middleCompared) break;
  }
  EXPECT_TRUE(middleCompared) << "every child tried moves with time or the pointer";
}

TEST_F(ZarnoOnScreenAutomation, AutoMutateChangesTheBeneByItselfAndWaitsWhileADialogIsOpen) {
  const std::string home = work_ + "/home";
  ASSERT_TRUE(writeDataDirectory(home, {{"Still", kStillBene}}, "AutoMutateSec=2\n"));
  const QImage still = render(home, kStillBene);
  ZarnoOnDisplay zarno;
  ASSERT_EQ(zarno.start(work_ + "/display", home, "Still(\\+[0-9]+)?"), "");

  // Every two seconds a mutation: the name counts them, and before long the picture is another.
  EXPECT_TRUE(waitFor([&] { return !zarno.titleIs("Zarno - Still"); }, 15s)) << "no mutation came by itself";
  EXPECT_TRUE(waitFor([&] {
    const std::optional<Picture> shot = zarno.shot();
    return shot && !shows(*shot, 0, shot->height - kSide, still, 1);
  }, 30s)) << "the picture stayed as it was";

  // While the save dialog (S) is open the bene stays. Two and a half periods on, a copy from the
  // dialog's name field is the sentinel: once zarno has answered it, its timers have had their
  // turn too, and a mutation among them would have changed the title before the copy.
  ASSERT_TRUE(zarno.key("s"));
  const std::optional<std::string> dialog = zarno.waitForWindow("^Save Bene Expression$", 10s);
  ASSERT_TRUE(dialog) << "S opened no save dialog";
  const std::string paused = zarno.title();
  std::this_thread::sleep_for(5s);
  const std::string marker = "(nothing copied)";
  ASSERT_TRUE(zarno.setClipboard(marker));
  ASSERT_TRUE(zarno.focus(*dialog) && zarno.typeKeys("ctrl+a ctrl+c"));
  ASSERT_TRUE(waitFor([&] { return zarno.clipboard().value_or(marker) != marker; }, 10s)) << "the dialog copied nothing";
  EXPECT_EQ(zarno.title(), paused) << "a mutation came while the dialog was open";
  ASSERT_TRUE(zarno.focus(*dialog) && zarno.typeKeys("Escape"));
  EXPECT_TRUE(waitFor([&] { return !zarno.otherWindow("^Save Bene Expression$"); }, 10s)) << "Escape left the dialog open";
  EXPECT_TRUE(waitFor([&] { return zarno.title() != paused; }, 15s)) << "no mutation after the dialog closed";
}

TEST_F(ZarnoOnScreenClipboard, CtrlCAndCtrlVCarryTheBeneThroughTheXClipboard) {
  const std::string home = work_ + "/home";
  ASSERT_TRUE(writeDataDirectory(home, {{"Still", kStillBene}}, ""));
  const QImage still = render(home, kStillBene);
  ZarnoOnDisplay zarno;
  ASSERT_EQ(zarno.start(work_ + "/display", home, "Still"), "");
  const auto showing = [&](const QImage& picture) {
    return waitFor([&] {
      const std::optional<Picture> shot = zarno.shot();
      return shot && shows(*shot, 0, shot->height - kSide, picture, 1);
    }, 10s);
  };
  ASSERT_TRUE(showing(still));

  // Ctrl-C: the bene's text, a statement a line, and its picture, for any other program.
  EXPECT_EQ(zarno.copiedText(), "p=pal(9)\nx*y/64+x+y");
  const std::optional<std::string> png = zarno.clipboard("image/png");
  ASSERT_TRUE(png) << "no picture on the clipboard";
  const QImage copied = QImage::fromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()))
                           .convertToFormat(QImage::Format_RGB32);
  if (copied != still) copied.save(QString::fromStdString(work_ + "/copied.png"));
  EXPECT_EQ(copied, still) << "see " << work_ << "/copied.png";

  // Ctrl-V: a text another program put there becomes the live bene "Clipboard", and Ctrl-C
  // gives it back.
  const std::string pasted = "p=pal(4); (x^y)*3";
  ASSERT_TRUE(zarno.setClipboard(pasted));
  ASSERT_TRUE(zarno.key("ctrl+v"));
  EXPECT_TRUE(waitFor([&] { return zarno.titleIs("Zarno - Clipboard"); }, 10s)) << zarno.title();
  EXPECT_TRUE(showing(render(home, pasted)));
  EXPECT_EQ(zarno.copiedText(), "p=pal(4)\n(x^y)*3");

  // A text that is no bene: its message, and the live bene goes on.
  ASSERT_TRUE(zarno.setClipboard("x+"));
  ASSERT_TRUE(zarno.key("ctrl+v"));
  const std::optional<std::string> message = zarno.waitForWindow("^Zarno$", 10s);
  ASSERT_TRUE(message) << "no message for a text that does not compile";
  ASSERT_TRUE(zarno.session().run("xdotool windowactivate --sync " + *message + " key Return"));
  EXPECT_TRUE(waitFor([&] { return !zarno.otherWindow("^Zarno$"); }, 10s));
  EXPECT_TRUE(zarno.titleIs("Zarno - Clipboard")) << zarno.title();
  EXPECT_EQ(zarno.copiedText(), "p=pal(4)\n(x^y)*3");
}

// A check box as a dialog's picture shows it.
struct CheckBox {
  int left = 0;
  int top = 0;
  bool checked = false;
};

int luminance(uint32_t pixel) {
  return static_cast<int>(299 * (pixel >> 16 & 0xFF) + 587 * (pixel >> 8 & 0xFF) + 114 * (pixel & 0xFF)) / 1000;
}

// The check boxes of a dialog's picture, top to bottom: small squares whose edges are of one
// colour around an inside mostly lighter than them (the style's indicator), checked when a mark
// much darker than the edges stands inside. Line edits, buttons and group frames are no squares
// of that size, and a square drawn around a box in a plain area has no edge of its own.
std::vector<CheckBox> checkBoxes(const Picture& shot) {
  std::vector<CheckBox> boxes;
  for (int top = 0; top < shot.height; ++top) {
    for (int left = 0; left < shot.width; ++left) {
      for (int side = 10; side <= 24 && left + side <= shot.width && top + side <= shot.height; ++side) {
        const int last = side - 1;
        const uint32_t edge = shot.at(left + 1, top);
        bool square = true;
        // The corners are left out: the style draws them blended.
        for (int i = 1; i < last && square; ++i) {
          square = shot.at(left + i, top) == edge && shot.at(left + i, top + last) == edge &&
                   shot.at(left, top + i) == edge && shot.at(left + last, top + i) == edge;
        }
        // An edge of its own: neither the ring inside it nor the area around it has its colour.
        const int middle = side / 2;
        if (!square || shot.at(left + 1, top + middle) == edge || shot.at(left + middle, top + 1) == edge ||
            (left > 0 && shot.at(left - 1, top + middle) == edge) || (top > 0 && shot.at(left + middle, top - 1) == edge)) {
          continue;
        }
        const int edgeLevel = luminance(edge);
        int lighter = 0, mark = 0;
        for (int y = top + 1; y < top + last; ++y) {
          for (int x = left + 1; x < left + last; ++x) {
            const int level = luminance(shot.at(x, y));
            lighter += level > edgeLevel ? 1 : 0;
            mark += level < edgeLevel - 80 ? 1 : 0;
          }
        }
        if (2 * lighter < (side - 2) * (side - 2)) continue;
        boxes.push_back({left, top, mark >= 4});
        break;
      }
    }
  }
  return boxes;
}

// What the Master/Slave Setup dialog is to hold when OK is pressed: each end on or off (unset:
// as it is) and a port typed into its field (0: as it is).
struct LinkSetup {
  std::optional<bool> master = std::nullopt;
  std::optional<bool> slave = std::nullopt;
  int port = 0;
};

// Opens the Master/Slave Setup dialog through the menus' mnemonics (Options, Master Slave,
// Configuration), drives it to `want` and presses OK. A check box's mnemonic toggles it, so each
// box is read from the dialog's picture, its key is typed only when the box shows the other
// state and only once the dialog has the keyboard focus, and the box is read again until it
// shows the wanted state; the port field is read back through the clipboard. False, with the
// dialog closed, when a step did not come about: the dialog shows the link as it is each time
// it opens, so the caller simply runs it again.
bool setUpLink(const ZarnoOnDisplay& zarno, const LinkSetup& want) {
  const std::string title = "^Master/Slave Setup$";
  if (!zarno.key("Escape alt+o m o")) return false;
  const std::optional<std::string> dialog = zarno.waitForWindow(title, 10s);
  if (!dialog) return false;
  // Escape cancels the dialog, or first closes a message in front of it.
  const auto giveUp = [&] {
    for (int i = 0; i < 3 && zarno.otherWindow(title); ++i) {
      zarno.typeKeys("Escape");
      waitFor([&] { return !zarno.otherWindow(title); }, 3s);
    }
    return false;
  };
  if (!zarno.focus(*dialog)) return giveUp();
  std::vector<CheckBox> boxes;  // the master's, then the slave's
  const auto read = [&] {
    const std::optional<Picture> shot = zarno.session().capture(*dialog);
    boxes = shot ? checkBoxes(*shot) : std::vector<CheckBox>{};
    return boxes.size() == 2;
  };
  const auto holds = [&] {
    return read() && (!want.master || boxes[0].checked == *want.master) && (!want.slave || boxes[1].checked == *want.slave);
  };
  if (!waitFor(read, 10s)) return giveUp();
  const std::array<std::pair<std::optional<bool>, const char*>, 2> ends = {{{want.master, "alt+m"}, {want.slave, "alt+s"}}};
  for (size_t i = 0; i < ends.size(); ++i) {
    const auto& [wanted, mnemonic] = ends[i];
    if (!wanted || boxes[i].checked == *wanted) continue;
    if (!zarno.typeKeys(mnemonic) || !waitFor([&] { return read() && boxes[i].checked == *wanted; }, 10s)) return giveUp();
  }
  if (want.port != 0) {
    // The port field follows the machine field and the slave box in the focus order.
    const std::string port = std::to_string(want.port), marker = "(no port copied)";
    if (!zarno.setClipboard(marker) || !zarno.focus(*dialog) || !zarno.typeKeys("alt+a Tab Tab ctrl+a") ||
        !zarno.typeText(port) || !zarno.typeKeys("ctrl+a ctrl+c") ||
        !waitFor([&] { return zarno.clipboard().value_or(marker) != marker; }, 10s) || zarno.clipboard() != port) {
      return giveUp();
    }
  }
  if (!holds() || !zarno.typeKeys("Return") || !waitFor([&] { return !zarno.otherWindow(title); }, 10s)) return giveUp();
  return true;
}

// Sets the link up until `done` sees the effect.
bool changeLinkSetup(const ZarnoOnDisplay& zarno, const LinkSetup& want, const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (setUpLink(zarno, want) && done()) return true;
  }
  return false;
}

TEST_F(ZarnoOnScreenLink, CtrlEnterOnTheMasterSetsTheSlavesBeneAndTheSlaveGivesUpItsPortSilently) {
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string link = "MasterSlavePort=" + std::to_string(port) + "\nSlaveMachine=127.0.0.1\n";
  const std::string masterHome = work_ + "/master-home", slaveHome = work_ + "/slave-home";
  ASSERT_TRUE(writeDataDirectory(masterHome, {{"Sent", kStillBene}}, link));
  ASSERT_TRUE(writeDataDirectory(slaveHome, {{"Waiting", "p=pal(2); x+y"}}, link));
  ZarnoOnDisplay master, slave;
  ASSERT_EQ(master.start(work_ + "/master", masterHome, "Sent"), "");
  ASSERT_EQ(slave.start(work_ + "/slave", slaveHome, "Waiting"), "");
  const auto slaveShows = [&](const QImage& picture) {
    return waitFor([&] {
      const std::optional<Picture> shot = slave.shot();
      return shot && shows(*shot, 0, shot->height - kSide, picture, 1);
    }, 10s);
  };
  // The port and the slave's address come from the settings; each end is switched on in its
  // dialog. Ctrl-Enter on the master: the slave shows the master's bene under its name.
  ASSERT_TRUE(changeLinkSetup(slave, {.slave = true}, [&] { return waitFor([&] { return acceptsConnections(port); }, 5s); }))
      << "the slave does not listen; see " << work_;
  ASSERT_TRUE(changeLinkSetup(master, {.master = true}, [&] {
    return master.key("ctrl+Return") && waitFor([&] { return slave.titleIs("Zarno - Sent"); }, 10s);
  })) << "the slave shows " << slave.title();
  EXPECT_TRUE(slaveShows(render(slaveHome, kStillBene)));

  // Two sends in quick succession, with a paste between them: the slave keeps the later bene.
  const std::string earlier = "p=pal(4); x^y", later = "p=pal(12); (x&y)*2", sentinel = "p=pal(21); x-y*2";
  ASSERT_TRUE(master.setClipboard(earlier));
  ASSERT_TRUE(master.key("ctrl+v"));
  ASSERT_TRUE(waitFor([&] { return master.titleIs("Zarno - Clipboard"); }, 10s));
  ASSERT_TRUE(master.setClipboard(later));
  ASSERT_TRUE(master.key("ctrl+Return ctrl+v ctrl+Return"));
  const QImage laterPicture = render(slaveHome, later);
  EXPECT_TRUE(slaveShows(laterPicture)) << "the slave does not show the later bene";
  // A third send is the sentinel: once the slave shows it, everything sent before it has been
  // taken, and one step back in the slave's history is the later bene, not an earlier one that
  // arrived late.
  ASSERT_TRUE(master.setClipboard(sentinel));
  ASSERT_TRUE(master.key("ctrl+v ctrl+Return"));
  EXPECT_TRUE(slaveShows(render(slaveHome, sentinel))) << "the slave does not show the third bene";
  ASSERT_TRUE(slave.key("BackSpace"));
  EXPECT_TRUE(slaveShows(laterPicture)) << "the earlier bene replaced the later one";

  // Slave mode off: the listener ends without a word, and the port is free again by the time
  // the dialog has closed.
  EXPECT_TRUE(changeLinkSetup(slave, {.slave = false}, [&] { return !acceptsConnections(port); })) << "the port is still taken";

  // A new port on both ends works at once.
  const int newPort = freeLoopbackPort();
  ASSERT_GT(newPort, 0);
  ASSERT_TRUE(changeLinkSetup(slave, {.slave = true, .port = newPort}, [&] {
    return waitFor([&] { return acceptsConnections(newPort); }, 5s);
  })) << "the slave does not listen on the new port";
  const std::string third = "p=pal(7); x|y*3";
  ASSERT_TRUE(master.setClipboard(third));
  ASSERT_TRUE(master.key("ctrl+v"));
  const QImage thirdPicture = render(slaveHome, third);
  EXPECT_TRUE(changeLinkSetup(master, {.master = true, .port = newPort}, [&] {
    return master.key("ctrl+Return") && slaveShows(thirdPicture);
  })) << "nothing arrived on the new port";
  // Nothing was said on the way: a message of the listener would be a window of its own. The
  // slave takes messages before records, so by the time it showed the last record any message
  // of the listener's end would be on the screen.
  EXPECT_FALSE(slave.otherWindow(".")) << "the slave showed a message";
}

}  // namespace
}  // namespace zarno::host::testing
