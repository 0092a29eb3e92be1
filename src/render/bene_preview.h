#pragma once
// Previews: a bene compiled into a fresh renderer and drawn once, as the Bene Browser shows its
// cells, and many of them side by side on the band workers. Previews share nothing, so a batch
// draws exactly the pictures that drawing them one after the other does.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "render/bene_renderer.h"
#include "surface/image_surface.h"

namespace zarno::render {

// A preview is a 256 × 256 image drawn at a scale divisor of 4: 64 × 64 pixels, in one band
// (64 rows cost less drawn where they are than handed out to the band workers; a batch spreads
// whole previews instead).
inline constexpr int32_t kPreviewSource = 256;
inline constexpr int32_t kPreviewBlock = 4;
inline constexpr int32_t kPreviewT = 256;
inline constexpr int kPreviewBands = 1;

struct PreviewRequest {
  std::string_view name;
  std::string_view text;
  int32_t xm = 0;  // the pointer within the preview
  int32_t ym = 0;
};

// A renderer for the request's bene over `source` (which may be null), prepared for previews;
// null when the bene does not compile or the renderer cannot be prepared.
std::unique_ptr<BeneRenderer> preparePreview(const PreviewRequest& request, const surface::ImageSurface* source);

// A preview drawn: prepared, given the frame counter `counter` (which then advances; a bene
// that cannot be prepared takes no number) and rendered once with the request's pointer. Null
// when there is no picture.
std::unique_ptr<BeneRenderer> renderPreview(const PreviewRequest& request, const surface::ImageSurface* source,
                                            int32_t& counter);

// One more frame of a kept renderer.
struct PreviewFrame {
  BeneRenderer* renderer = nullptr;  // skipped when null
  int32_t xm = 0;
  int32_t ym = 0;
  bool drawn = false;  // set by renderPreviewFrames
};
// Renders one frame of every entry, spread over the processors.
void renderPreviewFrames(std::span<PreviewFrame> frames);

// renderPreview for every request, in order, into results[i] (as many as there are of both):
// the frame counters are those that one call after the other hands out.
void renderPreviews(std::span<const PreviewRequest> requests, const surface::ImageSurface* source, int32_t& counter,
                    std::span<std::unique_ptr<BeneRenderer>> results);
// The preparing step of renderPreviews alone (for renderers that are kept): prepared renderers
// get their counters in request order.
void preparePreviews(std::span<const PreviewRequest> requests, const surface::ImageSurface* source, int32_t& counter,
                     std::span<std::unique_ptr<BeneRenderer>> results);

}  // namespace zarno::render
