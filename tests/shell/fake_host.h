#pragma once
// A host window that records what the plug-in sends it and answers from a table, and a
// visualiser bound to a module record of that host.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin_api/winamp_vis.h"
#include "settings/settings.h"
#include "shell/winamp_visualizer.h"
#include "surface/image_surface.h"

namespace zarno::shell::testing {

struct SentMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

struct FakeHost : ZarnoHostWindow {
  FakeHost() : ZarnoHostWindow{&FakeHost::receive} {}

  static intptr_t receive(ZarnoHostWindow* self, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* host = static_cast<FakeHost*>(self);
    host->sent.push_back({message, wParam, lParam});
    if (message != ZARNO_WM_USER) return 0;
    auto it = host->answers.find(lParam);
    return it == host->answers.end() ? 0 : it->second;
  }

  int count(uint32_t message, intptr_t lParam = -1) const {
    int n = 0;
    for (const SentMessage& m : sent) n += m.message == message && (lParam == -1 || m.lParam == lParam);
    return n;
  }

  std::map<intptr_t, intptr_t> answers;  // lParam of a WM_USER question -> answer
  std::vector<SentMessage> sent;
};

// A bound visualiser over the default picture, without a window.
struct BoundVisualizer {
  explicit BoundVisualizer(intptr_t hostVersion = 0) {
    host.answers[ZARNO_IPC_GETVERSION] = hostVersion;
    module.hwndParent = &host;
    module.nCh = 2;
    visualizer.bind(&module);
    // Tests share one data directory: start every visualiser from the defaults.
    visualizer.settings() = settings::Settings{};
    visualizer.sourceImages().loadDefaultImage();
  }
  ~BoundVisualizer() { visualizer.shutdown(); }

  FakeHost host;
  winampVisModule module{};
  WinampVisualizer visualizer;
};

// The colour a renderer's picture shows at (x, y), as 0xFFRRGGBB.
inline uint32_t pictureColour(const surface::ImageSurface& s, int32_t x, int32_t y) {
  return 0xFF000000u | s.getPaletteEntry(s.line(y)[x]).value_or(0);
}

}  // namespace zarno::shell::testing
