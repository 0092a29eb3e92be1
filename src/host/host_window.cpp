/*
 * Passes each message the plug-in sends to the matching callback, and answers 0 for a message it
 * does not know or whose callback is unset.
 */
#include "host/host_window.h"

namespace zarno::host {
namespace {

intptr_t hostSendMessage(ZarnoHostWindow* self, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* host = static_cast<HostWindow*>(self);
  switch (message) {
    case ZARNO_WM_QUIT:
      // Recorded before the callback runs, so the quit shows here even without one.
      host->quitReceived = true;
      host->exitCode = static_cast<int>(wParam);
      if (host->onQuit) host->onQuit(host->exitCode);
      return 0;
    case ZARNO_WM_COMMAND:
      if (host->onCommand) host->onCommand(static_cast<uint32_t>(wParam));
      return 0;
    case ZARNO_WM_USER:
      return host->onQuestion ? host->onQuestion(wParam, lParam) : 0;
    default:
      return 0;
  }
}

}  // namespace

HostWindow::HostWindow() : ZarnoHostWindow{hostSendMessage} {}

}  // namespace zarno::host
