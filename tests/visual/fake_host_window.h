#pragma once
// A host window that records what the plug-in sends it and answers from a table; a front end
// that records what the core tells it; and a core bound to a module record of that host, over
// the default picture. Qt-free.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_api/winamp_vis.h"
#include "support/temporary_directory.h"
#include "settings/settings.h"
#include "surface/image_surface.h"
#include "visual/front_end.h"
#include "visual/visual_core.h"
#include "visual/winamp_host_link.h"

namespace zarno::visual::testing {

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

struct RecordingFrontEnd : FrontEnd {
  void armTimer(const TimerArming& timer) override {
    timers.push_back(timer);
    if (onEvent) onEvent();
  }
  void beneChanged() override {
    ++beneChanges;
    if (onEvent) onEvent();
  }
  void fitWindow(Size client, bool, bool) override {
    fits.push_back(client);
    if (onEvent) onEvent();
  }
  void showMessage(const CoreMessage& message) override {
    messages.push_back(message);
    if (onEvent) onEvent();
  }

  std::vector<TimerArming> timers;
  int beneChanges = 0;
  std::vector<Size> fits;
  std::vector<CoreMessage> messages;
  // Runs as each event arrives (a check of what holds then).
  std::function<void()> onEvent;
};

// A core bound to a fake host of version `hostVersion` (0: no playlist), over the default picture.
struct BoundCore {
  explicit BoundCore(intptr_t hostVersion = 0) {
    host.answers[ZARNO_IPC_GETVERSION] = hostVersion;
    module.hwndParent = &host;
    module.nCh = 2;
    core.start(std::make_unique<WinampHostLink>(module));
    core.loadDefaultPicture();
  }
  ~BoundCore() { core.shutdown(); }

  // A data directory of its own: ctest runs the tests of this program at the same time, and
  // cores sharing one settings file would read each other's settings.
  zarno::testing::TemporaryDirectory home{"core"};
  zarno::testing::EnvironmentVariable zarnoHome{"ZARNO_HOME", home.path()};
  FakeHost host;
  winampVisModule module{};
  RecordingFrontEnd frontEnd;
  VisualCore core{&frontEnd};
};

// The text of the live bene, or "(none)".
inline std::string liveText(const VisualCore& core) {
  const std::optional<LiveBene> live = core.live();
  return live ? live->text : std::string("(none)");
}

inline std::string liveName(const VisualCore& core) {
  const std::optional<LiveBene> live = core.live();
  return live ? live->displayName : std::string("(none)");
}

// The colour a renderer's picture shows at (x, y), as 0xFFRRGGBB.
inline uint32_t pictureColour(const surface::ImageSurface& s, int32_t x, int32_t y) {
  return 0xFF000000u | s.getPaletteEntry(s.line(y)[x]).value_or(0);
}

}  // namespace zarno::visual::testing
