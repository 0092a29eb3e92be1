#pragma once
// A visualiser bound to a module record of a fake host (tests/visual/fake_host_window.h), over
// the default picture, without a window.

#include <memory>

#include "settings/settings.h"
#include "shell/visualizer.h"
#include "visual/fake_host_window.h"
#include "visual/winamp_host_link.h"

namespace zarno::shell::testing {

using visual::testing::FakeHost;
using visual::testing::liveName;
using visual::testing::liveText;
using visual::testing::pictureColour;
using visual::testing::SentMessage;

struct BoundVisualizer {
  explicit BoundVisualizer(intptr_t hostVersion = 0) {
    host.answers[ZARNO_IPC_GETVERSION] = hostVersion;
    module.hwndParent = &host;
    module.nCh = 2;
    visualizer.bind(&module);
    // Tests share one data directory: start every visualiser from the defaults.
    visualizer.core().changeSettings([](settings::Settings& s) { s = settings::Settings{}; });
    visualizer.core().loadDefaultPicture();
  }
  ~BoundVisualizer() { visualizer.shutdown(); }

  FakeHost host;
  winampVisModule module{};
  Visualizer visualizer;
};

}  // namespace zarno::shell::testing
