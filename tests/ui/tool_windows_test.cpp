// The two tool windows inside the real visualiser: made with the main window, fed the live
// bene, applying their text and loading benes through it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <utility>

#include "fake_tool_window_host.h"
#include "shell/visualizer.h"
#include "visual/fake_host_window.h"
#include "ui/bene_browser.h"
#include "ui/bene_input_window.h"
#include "ui/owner_resize_follower.h"

namespace zarno::ui {
namespace {

TEST(ToolWindows, TheVisualiserMakesFeedsAndHearsBothWindows) {
  TemporaryHome home;
  shell::Visualizer visualizer;
  winampVisModule module;
  std::memset(&module, 0, sizeof module);
  visualizer.bind(&module);
  ASSERT_EQ(visualizer.createMainWindow("Zarno"), 0);

  BeneInputWindow* input = visualizer.beneInputWindow();
  BeneBrowser* browser = visualizer.beneBrowserWindow();
  ASSERT_NE(input, nullptr);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(input->objectName(), "ZarnoTool");
  EXPECT_EQ(browser->objectName(), "BeneBrowser");
  EXPECT_TRUE(input->isShown());  // both keys default to shown
  EXPECT_TRUE(browser->isShown());
  ASSERT_TRUE(visualizer.core().live());
  EXPECT_EQ(input->text(), visualizer.core().liveText("; "));

  input->setText("x*(y+t)");
  visualizer.applyInputWindow();
  EXPECT_EQ(visualizer.core().liveText("; "), "r=x; g=x; b=x; x*(y+t)");
  EXPECT_EQ(visual::testing::liveName(visualizer.core()), "Unknown");

  browser->selectCell(3);
  EXPECT_EQ(visual::testing::liveName(visualizer.core()), std::string(browser->view().record(3)->nameText()));
  EXPECT_EQ(input->text(), visualizer.core().liveText("; "));  // the titles wrote it in

  input->activateWindow();
  input->focusEdit();
  if (QTest::qWaitForWindowActive(input)) {
    EXPECT_FALSE(visualizer.automationAllowed());  // typing holds back automatic changes
  }
  input->hideWindow();
  EXPECT_TRUE(visualizer.handleKey(Qt::Key_F, true));
  EXPECT_TRUE(input->isShown());
  browser->close();
  EXPECT_TRUE(visualizer.handleKey(Qt::Key_O, false));
  EXPECT_TRUE(browser->isShown());
  visualizer.shutdown();
  EXPECT_EQ(visualizer.inputWindow(), nullptr);
}

// Breed mode doubles the main window: the tool windows beside it move with its new frame, so the
// children's ring stays in view; one the user moved elsewhere stays where it is.
TEST(ToolWindows, BothWindowsMoveWithTheMainWindowsNewFrameAndAMovedOneStays) {
  TemporaryHome home;
  shell::Visualizer visualizer;
  winampVisModule module;
  std::memset(&module, 0, sizeof module);
  visualizer.bind(&module);
  ASSERT_EQ(visualizer.createMainWindow("Zarno"), 0);
  ASSERT_TRUE(visualizer.core().setBene("x*y", "ring", false));
  QWidget* main = visualizer.mainWindow();
  BeneInputWindow* input = visualizer.beneInputWindow();
  BeneBrowser* browser = visualizer.beneBrowserWindow();
  input->showWindow();
  browser->showBrowser();
  QApplication::processEvents();
  // Where each stands against the main window's bottom-left and bottom-right corners.
  const auto offsets = [&] {
    const QRect frame = currentFrame(*main);
    return std::pair{currentFrame(*input).topLeft() - frame.bottomLeft(),
                     currentFrame(*browser).bottomLeft() - frame.bottomRight()};
  };
  const auto placed = offsets();
  const QSize before = main->size();
  visualizer.core().setBreedMode(true);
  QApplication::processEvents();
  ASSERT_GT(main->width(), before.width());
  EXPECT_EQ(offsets(), placed);
  EXPECT_FALSE(currentFrame(*browser).intersects(currentFrame(*main)));

  // Maximised, the window covers the screen: the tool windows stay on it, and after it.
  visualizer.setMaximized(true);
  QApplication::processEvents();
  ASSERT_TRUE(visualizer.maximized());
  const QPoint inputBefore = currentFrame(*input).topLeft();
  EXPECT_TRUE(main->screen()->geometry().contains(currentFrame(*input).topLeft()));
  visualizer.setMaximized(false);
  QApplication::processEvents();
  EXPECT_EQ(currentFrame(*input).topLeft(), inputBefore);
  EXPECT_EQ(offsets(), placed);

  // The browser moved away by the user stays; the hidden input window moves all the same.
  browser->move(browser->pos() + QPoint(OwnerResizeFollower::kBeside + 40, 0));
  const QPoint moved = currentFrame(*browser).topLeft();
  input->hideWindow();
  visualizer.core().setBreedMode(false);
  QApplication::processEvents();
  EXPECT_EQ(currentFrame(*browser).topLeft(), moved);
  input->showWindow();
  QApplication::processEvents();
  EXPECT_EQ(offsets().first, placed.first);
  visualizer.shutdown();
}

}  // namespace
}  // namespace zarno::ui
