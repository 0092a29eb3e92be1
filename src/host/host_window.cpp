#include "host/host_window.h"

namespace zarno::host {
namespace {

intptr_t hostSendMessage(ZarnoHostWindow* self, uint32_t message, uintptr_t wParam, intptr_t) {
  auto* host = static_cast<HostWindow*>(self);
  switch (message) {
    case ZARNO_WM_QUIT:
      host->quitReceived = true;
      host->exitCode = static_cast<int>(wParam);
      if (host->onQuit) host->onQuit(host->exitCode);
      return 0;
    case ZARNO_WM_COMMAND:
      if (host->onCommand) host->onCommand(static_cast<uint32_t>(wParam));
      return 0;
    default:
      // The version question and the playlist questions: no player, so 0.
      return 0;
  }
}

}  // namespace

HostWindow::HostWindow() : ZarnoHostWindow{hostSendMessage} {}

}  // namespace zarno::host
