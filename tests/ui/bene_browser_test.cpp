/*
 * Drives a real BeneBrowser window through Qt events and menu commands, over a small library and a
 * fake host. A test adds its records and sets its keys first, then calls shown(), which builds the
 * window and paints it. Results are then read from the grid, from the canvas, from what the host
 * was told, and from settings or library files opened afresh. Positions count through the sorted
 * view, not from the first visible cell or in the order the records were added.
 */
#include "ui/bene_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "fake_tool_window_host.h"
#include "library/library_files.h"
#include "media/source_images.h"
#include "platform/confirmation.h"
#include "platform/data_directory.h"
#include "settings/settings.h"
#include "ui/browser_menu.h"
#include "ui/surface_image.h"

namespace zarno::ui {
namespace {

// Member order matters: the host's store lives in a file under `home`, and the browser is built
// from `host` and `library`, so it is declared last and destroyed first. Keys must be set before
// shown() if the first layout is to follow them.
class BeneBrowserTest : public ::testing::Test {
 protected:
  void addBene(const char* name, const char* text, const char* creator = nullptr) {
    auto record = std::make_unique<library::BeneRecord>();
    record->setName(name);
    record->setBene(text);
    if (creator != nullptr) record->setCreator(creator);
    library.addRecord(record, false);
  }
  void setKey(const char* key, int value) { host.store.setInt(settings::kSection, key, value); }
  // A browser made and shown as the main window makes it, over the keys set so far.
  BeneBrowser& shown() {
    browser = std::make_unique<BeneBrowser>(host, library, nullptr);
    browser->showBrowser();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    browser->paintStale();
    return *browser;
  }
  QPoint centreOf(int position) const {
    const CellRect cell = browser->grid().cellRect(position);
    return QPoint(cell.x + cell.width / 2, cell.y + cell.height / 2);
  }

  TemporaryHome home;
  FakeToolWindowHost host{home.file("plugin.ini")};
  library::BeneLibrary library;
  std::unique_ptr<BeneBrowser> browser;
};

// Masks off the alpha byte, so opaque black counts as black. An image without pixels passes too.
bool allBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    }
  }
  return true;
}

TEST_F(BeneBrowserTest, AnEmptyLibraryShowsABlackGridWhereClicksDoNothing) {
  BeneBrowser& b = shown();
  EXPECT_EQ(b.windowTitle(), "Bene Browser - by Name (Ascending)");
  EXPECT_EQ(b.grid().columns, 4);
  EXPECT_EQ(b.grid().rows, 4);
  EXPECT_TRUE(allBlack(b.canvas()));
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
  // A Qt event starts out accepted, so false afterwards means that the tooltip was turned down.
  QHelpEvent tip(QEvent::ToolTip, QPoint(10, 10), b.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&b, &tip);
  EXPECT_FALSE(tip.isAccepted());
  QTest::keyClick(&b, Qt::Key_End);
  QTest::keyClick(&b, Qt::Key_M);
  EXPECT_EQ(b.grid().first, 0);
  EXPECT_TRUE(host.selected.empty());
}

TEST_F(BeneBrowserTest, PreviewsAreTheBenesOwnFramesAndAClickLoadsOne) {
  addBene("grey", "x*y");
  addBene("nothing", "x+");  // does not compile: its cell stays black
  addBene("stripes", "p=pal(3); x^y");
  BeneBrowser& b = shown();
  // Sorted by name, grey is 0, nothing is 1 and stripes is 2. Each cell that compiles is compared
  // with a frame drawn here from the same text by a separate renderer, so no stored picture is
  // needed.
  for (int position : {0, 2}) {
    render::BeneRenderer expected;
    std::string text(b.view().record(position)->beneTextOrEmpty());
    language::ParseError error;
    ASSERT_TRUE(expected.loadBene("x", text, error));
    ASSERT_TRUE(expected.initRenderer(256, 256, 4, 256, nullptr));
    ASSERT_TRUE(expected.renderBene(0, 0, false));
    // QImage compares size and format as well as pixels, so the frame is converted first and must
    // be exactly as large as the image area.
    const QImage frame = surfaceImage(expected.currentSurface()).convertToFormat(QImage::Format_RGB32);
    const CellRect area = b.grid().imageArea(position);
    EXPECT_EQ(b.canvas().copy(area.x, area.y, area.width, area.height), frame) << position;
  }
  const CellRect failed = b.grid().imageArea(1);
  EXPECT_TRUE(allBlack(b.canvas().copy(failed.x, failed.y, failed.width, failed.height)));
  saveGrab(b, "browser_three");

  QTest::mouseClick(&b, Qt::LeftButton, {}, centreOf(2));
  ASSERT_EQ(host.selected.size(), 1u);
  EXPECT_EQ(host.selected[0], (std::pair<std::string, std::string>("p=pal(3); x^y", "stripes")));
  // The second click of a double click is not a second selection.
  QMouseEvent second(QEvent::MouseButtonDblClick, centreOf(0), b.mapToGlobal(centreOf(0)), Qt::LeftButton,
                     Qt::LeftButton, {});
  // Sent alone, without a press before it, so a selection could only come from the double-click
  // event itself.
  QApplication::sendEvent(&b, &second);
  EXPECT_EQ(host.selected.size(), 1u);
  b.hideForFullScreen();
  QTest::mouseClick(&b, Qt::LeftButton, {}, centreOf(0));
  EXPECT_EQ(host.selected.size(), 1u);  // hidden windows take no clicks
}

TEST_F(BeneBrowserTest, CaptionsOffMakeSixtyFourPixelCellsAndResizeTheWindow) {
  addBene("one", "x");
  setKey("BeneBrowserWidth", 3);
  setKey("BeneBrowserHeight", 2);
  BeneBrowser& b = shown();
  ASSERT_GT(b.lineHeight(), 0);
  // A cell is 64 pixels of picture plus one text line for each caption switched on, and the name
  // is on at first. Command 1448 toggles the author line, so its second call takes that line off
  // again before the name goes too.
  EXPECT_EQ(b.grid().cellHeight, 64 + b.lineHeight());
  b.runMenuCommand(1448, 0);  // author on: two lines
  EXPECT_EQ(b.grid().cellHeight, 64 + 2 * b.lineHeight());
  b.runMenuCommand(1448, 0);
  b.runMenuCommand(browser_menu::kShowName, 0);
  EXPECT_EQ(b.grid().cellWidth, 64);
  EXPECT_EQ(b.grid().cellHeight, 64);
  EXPECT_EQ(b.clientWidth(), 3 * 64);
  EXPECT_EQ(b.clientHeight(), 2 * 64);
  EXPECT_EQ(b.grid().columns, 3);
  EXPECT_EQ(b.grid().rows, 2);
  // Every use of the menu writes the keys.
  platform::IniStore written(home.file("plugin.ini"));
  EXPECT_EQ(written.getInt(settings::kSection, "BeneBrowserDisplayName", -1), 0);
  EXPECT_EQ(written.getInt(settings::kSection, "BeneBrowserWidth", -1), 3);
  EXPECT_EQ(host.tips, (std::vector<int>{1448, 1448, browser_menu::kShowName}));
}

TEST_F(BeneBrowserTest, ScrollingTenBenesInFourByTwoByKeysWheelAndBar) {
  for (const char* name : {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}) addBene(name, "x");
  setKey("BeneBrowserWidth", 4);
  setKey("BeneBrowserHeight", 2);
  BeneBrowser& b = shown();
  QScrollBar* bar = b.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // Ten records in rows of four make three rows, so the bar runs from 0 to 2, one step per row.
  EXPECT_EQ(bar->maximum(), 2);
  QTest::keyClick(&b, Qt::Key_End);
  // End stops at 4, where the two visible rows cover positions 4 to 11 and so include the last
  // record. Key_Down may go one row further, to 8, which leaves a8 and a9 alone in the top row.
  EXPECT_EQ(b.grid().first, 4);
  EXPECT_EQ(bar->sliderPosition(), 1);
  QTest::keyClick(&b, Qt::Key_Home);
  QTest::keyClick(&b, Qt::Key_PageDown);
  EXPECT_EQ(b.grid().first, 4);
  QTest::keyClick(&b, Qt::Key_Down);
  EXPECT_EQ(b.grid().first, 8);
  QTest::keyClick(&b, Qt::Key_Down);  // 12 is past the last bene
  EXPECT_EQ(b.grid().first, 8);
  QWheelEvent away(QPointF(10, 10), b.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(&b, &away);
  EXPECT_EQ(b.grid().first, 4);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(b.grid().first, 0);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);  // refused: the bar stays at the top
  EXPECT_EQ(bar->sliderPosition(), 0);
  // Scrolled cells are the records of their new positions.
  b.scroll(ScrollRequest::Bottom);
  b.paintStale();
  // Bottom puts position 4 in the first cell, so position 5 is the second cell on screen; the
  // click must give a5, not a1.
  QTest::mouseClick(&b, Qt::LeftButton, {}, centreOf(5));
  ASSERT_EQ(host.selected.size(), 1u);
  EXPECT_EQ(host.selected[0].second, "a5");
}

TEST_F(BeneBrowserTest, TypingALetterScrollsInTheDirectionOfTheSort) {
  for (const char* name : {"alpha", "beta", "kiwi", "nectar", "zebra"}) addBene(name, "x");
  setKey("BeneBrowserWidth", 1);
  setKey("BeneBrowserHeight", 2);
  BeneBrowser& b = shown();
  // No name begins with m. Ascending, the search stops at the first name after it, nectar;
  // descending, at the first name before it, kiwi. A capital M searches the same way.
  QTest::keyClicks(&b, "m");
  EXPECT_EQ(std::string(b.view().record(b.grid().first)->nameText()), "nectar");
  b.runMenuCommand(1439, 0);  // sort by name, descending
  EXPECT_EQ(b.windowTitle(), "Bene Browser - by Name (Descending)");
  EXPECT_EQ(b.grid().first, 0);
  QTest::keyClicks(&b, "M");
  EXPECT_EQ(std::string(b.view().record(b.grid().first)->nameText()), "kiwi");
}

TEST_F(BeneBrowserTest, DeletingABuiltInBeneKeepsItAwayAfterARestart) {
  const std::string userLibrary = platform::dataFilePath(settings::kUserLibraryFileName);
  ASSERT_TRUE(library::loadBeneLibrary(library, userLibrary));
  surface::ImageSurface picture;
  ASSERT_TRUE(media::loadDefaultPicture(picture));
  host.source = &picture;
  setKey("BeneBrowserDisplayAuthor", 1);
  setKey("BeneBrowserDisplayDateTime", 1);
  BeneBrowser& b = shown();
  saveGrab(b, "browser_collection");
  library::BeneRecord* victim = b.view().record(0);
  ASSERT_TRUE(victim->builtIn());
  // Copied out before the delete, after which `victim` is not used again.
  const std::string name(victim->nameText());
  const size_t before = b.view().count();
  b.runMenuCommand(browser_menu::kDelete, 0);
  EXPECT_EQ(b.view().count(), before - 1);
  EXPECT_NE(std::string(b.view().record(0)->nameText()), name);
  EXPECT_EQ(host.libraryChanges, 1);

  // A second library loaded from the same path plays the restart. The name must be absent at every
  // position, because a built-in record could otherwise come back with the program's own
  // collection.
  library::BeneLibrary restarted;
  library::loadBeneLibrary(restarted, userLibrary);
  library::BeneView view;
  view.attach(&restarted);
  EXPECT_EQ(view.count(), before - 1);
  for (size_t i = 0; i < view.count(); ++i) ASSERT_NE(std::string(view.record(i)->nameText()), name);
}

TEST_F(BeneBrowserTest, SaveCurrentBeneAsSavesTheLiveBeneNotTheCell) {
  addBene("first", "x");
  addBene("second", "y");
  BeneBrowser& b = shown();
  // Cell 1 is passed on purpose: the host is asked to save, while the cell is neither selected nor
  // added to the library a second time.
  b.runMenuCommand(browser_menu::kSaveCurrentAs, 1);
  EXPECT_EQ(host.commands, (std::vector<int>{command::kSaveBene}));
  EXPECT_TRUE(host.selected.empty());
  EXPECT_EQ(library.count(), 2u);
}

TEST_F(BeneBrowserTest, SongAssociationsOfACell) {
  addBene("tune", "x");
  library.setUserPath(home.file("zarno.zar"));
  library.setUserFileInSync(true);
  BeneBrowser& b = shown();
  b.runMenuCommand(browser_menu::kAssociate, 0);  // no song playing: nothing
  EXPECT_TRUE(library.record(0)->songAssociations().empty());
  host.playlistFile = "/music/one.ogg";
  b.runMenuCommand(browser_menu::kAssociate, 0);
  EXPECT_TRUE(library.record(0)->songAssociations().contains("/music/one.ogg"));

  std::unique_ptr<QMenu> menu = b.contextMenu(0);
  QMenu* songs = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->menu() != nullptr && action->text() == "So&ng Associations...") songs = action->menu();
  }
  ASSERT_NE(songs, nullptr);
  const QList<QAction*> items = songs->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "/music/one.ogg");
  // The data is the command number that runMenuCommand() takes, used below to remove this song.
  EXPECT_EQ(items[2]->data().toInt(), 10000);
  EXPECT_TRUE(items[2]->isChecked());

  // Answers yes to any question. The sink outlives the test, so the previous one goes back right
  // after the command and later tests do not inherit the yes.
  platform::ConfirmationSink previous = platform::setConfirmationSink([](std::string_view, std::string_view) { return true; });
  b.runMenuCommand(10000, 0);
  platform::setConfirmationSink(previous);
  EXPECT_TRUE(library.record(0)->songAssociations().empty());
  EXPECT_FALSE(library.record(0)->builtIn());
}

TEST_F(BeneBrowserTest, AnimateAllPreviewsKeepsARendererPerVisibleCell) {
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) addBene(name, "x+t*9");
  setKey("BeneBrowserWidth", 2);
  setKey("BeneBrowserHeight", 2);
  BeneBrowser& b = shown();
  EXPECT_FALSE(b.animateAll());
  b.tick();
  EXPECT_EQ(b.cachedRenderers(), 0u);  // the default mode keeps nothing
  b.runMenuCommand(browser_menu::kAnimateAllPreviews, 0);
  ASSERT_TRUE(b.animateAll());
  b.tick();
  EXPECT_EQ(b.cachedRenderers(), 4u);
  const QImage before = b.canvas().copy();
  b.tick();
  EXPECT_NE(b.canvas(), before);  // every cell moved on by a frame
  b.scroll(ScrollRequest::LineDown);
  // One row down shows positions 2 to 5. Cells 2 and 3 keep their renderers, those of 0 and 1 are
  // dropped, and the next tick makes new ones for 4 and 5.
  EXPECT_EQ(b.cachedRenderers(), 2u);  // the row still visible keeps its renderers
  b.tick();
  EXPECT_EQ(b.cachedRenderers(), 4u);
  platform::IniStore written(home.file("plugin.ini"));
  EXPECT_EQ(written.getInt(settings::kSection, "BeneBrowserAnimateAll", -1), 1);
  b.runMenuCommand(browser_menu::kAnimateAllPreviews, 0);
  EXPECT_EQ(b.cachedRenderers(), 0u);
}

TEST_F(BeneBrowserTest, TheCloseBoxWritesTheKeysAndShowingAgainReadsThem) {
  addBene("one", "x");
  BeneBrowser& b = shown();
  b.close();
  EXPECT_FALSE(b.isShown());
  // Changed only after the close, while the browser is hidden, so the two columns below can only
  // come from showBrowser() reading the keys again. The browser object itself survives the close.
  setKey("BeneBrowserWidth", 2);
  host.store.flush();
  b.showBrowser();
  EXPECT_TRUE(b.isShown());
  EXPECT_EQ(b.grid().columns, 2);
  EXPECT_EQ(b.clientWidth(), 2 * 64);
}

}  // namespace
}  // namespace zarno::ui
