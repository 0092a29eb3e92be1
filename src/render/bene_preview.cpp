/*
 * Turns preview requests into renderers holding a drawn frame, one at a time or in batches. A
 * batch is prepared in parallel, numbered in order on the calling thread, then drawn in parallel.
 * A null renderer marks a failed preview throughout, so one failure does not stop the others.
 */
#include "render/bene_preview.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "codegen/band_pool.h"

namespace zarno::render {

std::unique_ptr<BeneRenderer> preparePreview(const PreviewRequest& request, const surface::ImageSurface* source) {
  try {
    auto renderer = std::make_unique<BeneRenderer>();
    std::string text(request.text);
    // The view need not end in a NUL, which c_str() guarantees.
    const std::string name(request.name);
    language::ParseError error;
    if (!renderer->loadBene(name.c_str(), text, error) ||
        !renderer->initRenderer(kPreviewSource, kPreviewSource, kPreviewBlock, kPreviewT, source)) {
      return nullptr;
    }
    renderer->setMaxBands(kPreviewBands);
    // Running out of memory fails this preview alone; in a batch this code runs inside a parallel
    // task.
    return renderer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<BeneRenderer> renderPreview(const PreviewRequest& request, const surface::ImageSurface* source,
                                            int32_t& counter) {
  std::unique_ptr<BeneRenderer> renderer = preparePreview(request, source);
  if (!renderer) return nullptr;
  // The counter advances once preparation succeeds, even if the drawing then fails.
  renderer->setFrameCount(counter++);
  if (!renderer->renderBene(request.xm, request.ym, false)) renderer.reset();
  return renderer;
}

void renderPreviewFrames(std::span<PreviewFrame> frames) {
  codegen::runInParallel([](const void* context, int i) {
    // The span is const here but its elements are not, so the result can be stored. Each index
    // touches only its own frame.
    PreviewFrame& frame = static_cast<const std::span<PreviewFrame>*>(context)->data()[i];
    frame.drawn = frame.renderer != nullptr && frame.renderer->renderBene(frame.xm, frame.ym, false);
  }, &frames, static_cast<int>(frames.size()));
}

void preparePreviews(std::span<const PreviewRequest> requests, const surface::ImageSurface* source, int32_t& counter,
                     std::span<std::unique_ptr<BeneRenderer>> results) {
  // Requests or slots beyond the shorter of the two spans are left alone.
  const size_t count = std::min(requests.size(), results.size());
  struct Batch {
    std::span<const PreviewRequest> requests;
    const surface::ImageSurface* source;
    std::span<std::unique_ptr<BeneRenderer>> results;
  };
  const Batch batch{requests, source, results};
  codegen::runInParallel([](const void* context, int i) {
    const auto& b = *static_cast<const Batch*>(context);
    // Each task writes only its own slot, so the results need no lock.
    b.results[static_cast<size_t>(i)] = preparePreview(b.requests[static_cast<size_t>(i)], b.source);
  }, &batch, static_cast<int>(count));
  // Numbered after all are prepared, as one after the other would have numbered them.
  for (size_t i = 0; i < count; ++i) {
    // Failed slots use up no number: from 7, with the second of three failing, the others get 7
    // and 8 and the counter ends at 9.
    if (results[i]) results[i]->setFrameCount(counter++);
  }
}

void renderPreviews(std::span<const PreviewRequest> requests, const surface::ImageSurface* source, int32_t& counter,
                    std::span<std::unique_ptr<BeneRenderer>> results) {
  const size_t count = std::min(requests.size(), results.size());
  preparePreviews(requests, source, counter, results);
  std::vector<PreviewFrame> frames(count);
  // The frames only borrow the renderers; `results` keeps owning them, so none is reset until
  // drawing is over.
  for (size_t i = 0; i < count; ++i) frames[i] = {results[i].get(), requests[i].xm, requests[i].ym};
  renderPreviewFrames(frames);
  for (size_t i = 0; i < count; ++i) {
    if (!frames[i].drawn) results[i].reset();
  }
}

}  // namespace zarno::render
