#pragma once
// The standalone host's window object: what the plug-in asks and tells its host. This host has
// no player, so it answers 0 to every question (version 0: no playlist features) and ignores
// the transport commands; the quit notice ends its event loop with the notice's exit code.

#include <cstdint>
#include <functional>

#include "plugin_api/winamp_vis.h"

namespace zarno::host {

struct HostWindow : ZarnoHostWindow {
  // Called with the exit code when the plug-in's main window is gone.
  std::function<void(int exitCode)> onQuit;
  // Called with the id of every transport or volume command.
  std::function<void(uint32_t commandId)> onCommand;
  bool quitReceived = false;
  int exitCode = 0;

  HostWindow();
};

}  // namespace zarno::host
