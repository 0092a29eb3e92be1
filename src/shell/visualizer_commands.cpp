// The visualiser's operations that only the commands of the main window use.

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "platform/message_sink.h"
#include "plugin_api/winamp_vis.h"
#include "shell/visualizer.h"

namespace zarno::shell {

// One lock spans both steps, so no other holder of it sees the rescanned list with the old picture
// still in place.
void Visualizer::loadRandomSourceImage() {
  std::lock_guard guard(lock_);
  sourceImages_.scanImageDirectory();
  sourceImages_.showImage(0);
}

// Only the sign counts: -3 goes back one picture, and 0 goes forward one.
void Visualizer::stepSourceImage(int step) {
  std::lock_guard guard(lock_);
  if (step < 0) {
    sourceImages_.previousImage();
  } else {
    sourceImages_.nextImage();
  }
}

void Visualizer::sendHostCommand(int id) {
  // Without a host window, or one that takes messages, the command is dropped silently.
  if (hostWindow_ == nullptr || hostWindow_->sendMessage == nullptr) return;
  hostWindow_->sendMessage(hostWindow_, ZARNO_WM_COMMAND, static_cast<uintptr_t>(id), 0);
}

void Visualizer::openSourceImage(const std::string& path) {
  std::lock_guard guard(lock_);
  // A picture that fails to load leaves the directory list as it was.
  if (sourceImages_.loadSourceImage(path)) sourceImages_.scanImageDirectory();
}

// Returns false without a message when a recording is running, there is no picture or no writer
// for the type; only a failed open reports its reason. The writer becomes a member after opening,
// so feedRecording never meets an unopened one. A frame rate below 1 is taken as 1.
bool Visualizer::startRecording(const std::string& path, int type, media::AviEncoder encoder) {
  std::lock_guard guard(lock_);
  if (animationWriter_ != nullptr || parent_ == nullptr || parent_->currentSurface().isEmpty()) return false;
  std::unique_ptr<media::AnimationWriter> writer = media::createAnimationWriter(type, encoder);
  if (writer == nullptr) return false;
  // The recording starts at the bene's beginning.
  parent_->setFrameCount(0);
  const surface::ImageSurface& image = parent_->currentSurface();
  const std::span<const uint8_t> block = image.block();
  if (!writer->open(path, block, {}, 1, media::frameDelayForFps(std::max(animationFps_, 1)), animationFrames_)) {
    if (!writer->error().empty()) platform::showMessage(writer->error());
    return false;
  }
  animationWriter_ = std::move(writer);
  return true;
}

void Visualizer::feedRecording() {
  if (animationWriter_ == nullptr || parent_ == nullptr) return;
  const int result = animationWriter_->writeFrame(parent_->currentSurface().block());
  if (result == media::kFrameWritten) return;
  // The writer is closed only after the last frame, and a failed close counts as an error too.
  const bool finished = result == media::kLastFrameWritten && animationWriter_->close();
  // Copied before the reset destroys the writer.
  const std::string reason = animationWriter_->error();
  animationWriter_.reset();
  if (finished) {
    platform::showNotice("Finished writing animation");
  } else {
    // The writer knows why (a full disk, a file grown past a limit): the user should too.
    platform::showMessage("There was an error writing animation" + (reason.empty() ? std::string() : "\n\n" + reason));
  }
}

}  // namespace zarno::shell
