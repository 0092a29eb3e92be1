// The visualiser's operations that only the commands of the main window use.

#include <mutex>

#include "plugin_api/winamp_vis.h"
#include "shell/visualizer.h"

namespace zarno::shell {

void Visualizer::loadRandomSourceImage() {
  std::lock_guard guard(lock_);
  sourceImages_.scanImageDirectory();
  sourceImages_.showImage(0);
}

void Visualizer::stepSourceImage(int step) {
  std::lock_guard guard(lock_);
  if (step < 0) {
    sourceImages_.previousImage();
  } else {
    sourceImages_.nextImage();
  }
}

void Visualizer::sendHostCommand(int id) {
  if (hostWindow_ == nullptr || hostWindow_->sendMessage == nullptr) return;
  hostWindow_->sendMessage(hostWindow_, ZARNO_WM_COMMAND, static_cast<uintptr_t>(id), 0);
}

void Visualizer::showBeneBrowser() {
  if (beneBrowser_ == nullptr) return;
  beneBrowser_->show();
  beneBrowser_->raise();
  beneBrowser_->activateWindow();
  beneBrowser_->setFocus();
}

void Visualizer::showInputWindow() {
  if (inputWindow_ == nullptr) return;
  inputWindow_->show();
  inputWindow_->raise();
  inputWindow_->activateWindow();
  inputWindow_->setFocus();
  updateTitle();
}

}  // namespace zarno::shell
