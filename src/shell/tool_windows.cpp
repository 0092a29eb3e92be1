// The visualiser's side of the two tool windows: making them, showing them, applying the input
// window's text, and the link they call back through.
#include "shell/tool_windows.h"

#include <QRect>

#include "shell/visualizer.h"
#include "ui/bene_browser.h"
#include "ui/command_table.h"
#include "ui/bene_input_window.h"
#include "ui/dialog_commands.h"
#include "ui/tips.h"

namespace zarno::shell {

// Does nothing while the visualiser has no command table.
void ToolWindowLink::runCommand(int id) {
  if (visualizer_.commands() != nullptr) visualizer_.commands()->runMenuCommand(id);
}

bool ToolWindowLink::selectBene(const std::string& text, const std::string& name) {
  return visualizer_.core().setBene(text, name, false);
}

// An empty surface is reported as null, so callers need only one test for a missing picture.
const surface::ImageSurface* ToolWindowLink::sourceImage() const {
  const surface::ImageSurface& source = visualizer_.core().sourceImage();
  return source.isEmpty() ? nullptr : &source;
}

std::optional<std::string> ToolWindowLink::currentPlaylistFile() { return visualizer_.core().currentPlaylistFile(); }

// Keeps one store between calls. A changed settings path replaces it; otherwise it is reloaded to
// pick up what has been written to the file since. Get the store anew for each use, because a
// later call may replace or reload it.
platform::IniStore& ToolWindowLink::settingsStore() {
  const std::string path = visualizer_.core().settingsFilePath();
  if (!store_ || store_->path() != path) {
    store_.emplace(path);
  } else {
    store_->reload();
  }
  return *store_;
}

void ToolWindowLink::libraryChanged() { visualizer_.core().libraryChanged(); }

void ToolWindowLink::showTip(int id) { ui::showTip(visualizer_.dialogs(), id, visualizer_.core().settingsFilePath()); }

// Made on first use; both tool windows are given this same link.
ui::ToolWindowHost& Visualizer::toolWindowLink() {
  if (!toolWindowLink_) toolWindowLink_ = std::make_unique<ToolWindowLink>(*this);
  return *toolWindowLink_;
}

QWidget* Visualizer::createInputWindow(QWidget* mainWindow, QPoint bottomLeft) {
  // QRect takes the point as its top left corner, so the window extends downwards from bottomLeft.
  return new ui::BeneInputWindow(toolWindowLink(), mainWindow,
                                 QRect(bottomLeft, QSize(ui::BeneInputWindow::kDefaultWidth, ui::BeneInputWindow::kDefaultHeight)));
}

QWidget* Visualizer::createBeneBrowser(QWidget* mainWindow) {
  auto* browser = new ui::BeneBrowser(toolWindowLink(), core_.library(), mainWindow);
  browser->create();
  return browser;
}

// Null when no window is held or it has another type, so each caller checks the result.
ui::BeneInputWindow* Visualizer::beneInputWindow() const { return dynamic_cast<ui::BeneInputWindow*>(inputWindow_.data()); }
ui::BeneBrowser* Visualizer::beneBrowserWindow() const { return dynamic_cast<ui::BeneBrowser*>(beneBrowser_.data()); }

void Visualizer::applyInputWindow() {
  ui::BeneInputWindow* input = beneInputWindow();
  if (input == nullptr) return;
  // Passes true as the last argument where selectBene passes false, and takes no more text than
  // kMaxAppliedText allows.
  core_.setBene(input->text(ui::kMaxAppliedText), "Unknown", true);
}

void Visualizer::showBeneBrowser() {
  // Full screen ends first, even if there turns out to be no browser to show.
  if (fullScreen()) setFullScreen(false);
  ui::BeneBrowser* browser = beneBrowserWindow();
  if (browser == nullptr) return;
  browser->showBrowser();
  browser->focusBrowser();
}

void Visualizer::showInputWindow() {
  ui::BeneInputWindow* input = beneInputWindow();
  if (input == nullptr) return;
  input->showWindow();
  input->focusEdit();
  core_.updateTitle();
}

void Visualizer::refreshBeneBrowser() {
  // Does nothing without a browser, so it can be called at any time.
  if (ui::BeneBrowser* browser = beneBrowserWindow()) browser->refresh(0);
}

}  // namespace zarno::shell
