#pragma once
// The standalone host's window object: what the plug-in asks and tells its host. The questions
// and transport commands go to the host's sound source (files or the desktop's media player);
// the quit notice ends its event loop with the notice's exit code.

#include <cstdint>
#include <functional>

#include "plugin_api/winamp_vis.h"

namespace zarno::host {

struct HostWindow : ZarnoHostWindow {
  // Called with the exit code when the plug-in's main window is gone.
  std::function<void(int exitCode)> onQuit;
  // Called with the id of every transport or volume command.
  std::function<void(uint32_t commandId)> onCommand;
  // Answers the version and playlist questions (WM_USER, lParam selects); without it every
  // answer is 0.
  std::function<intptr_t(uintptr_t wParam, intptr_t lParam)> onQuestion;
  bool quitReceived = false;
  int exitCode = 0;

  HostWindow();
};

}  // namespace zarno::host
