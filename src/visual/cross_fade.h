#pragma once
// The cross-fade from the bene shown before to the new one: the old renderer goes on for 30
// frames while the picture shown blends from it to the new bene's.

#include <cstdint>
#include <memory>

#include "render/bene_renderer.h"

namespace zarno::visual {

class CrossFade {
 public:
  static constexpr int kFrames = 30;

  // The bene shown until now fades out from frame 0; null starts nothing.
  void start(std::unique_ptr<render::BeneRenderer> outgoing) {
    previous_ = std::move(outgoing);
    frame_ = previous_ != nullptr ? 0 : -1;
  }
  void stop() {
    previous_.reset();
    frame_ = -1;
  }
  // While it runs the old bene is rendered and blended in.
  bool running() const { return previous_ != nullptr && frame_ >= 0 && frame_ < kFrames; }
  // One frame of the blend shown.
  void advance() { ++frame_; }
  // The new picture's share of the blend, out of 256.
  int32_t weight() const { return frame_ * 256 / kFrames; }
  // Frames shown so far; -1 when none was started.
  int32_t frame() const { return frame_; }
  render::BeneRenderer* previous() const { return previous_.get(); }

 private:
  std::unique_ptr<render::BeneRenderer> previous_;
  int32_t frame_ = -1;
};

}  // namespace zarno::visual
