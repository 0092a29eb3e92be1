/*
 * Answers the core's questions about the host by sending messages to the host window and hands the
 * module's sound buffers to the signals layer. The constructor asks for the host's version once,
 * and the stored number then decides which playlist questions may be sent. Messages go through one
 * helper that yields 0 when there is no window to ask.
 */
#include "visual/winamp_host_link.h"

#include <cstring>

#include "settings/settings.h"
#include "signals/sound_arrays.h"

namespace zarno::visual {
namespace {

signals::HostSound hostSound(const winampVisModule& module) {
  return {module.waveformData, module.spectrumData, module.nCh};
}

}  // namespace

WinampHostLink::WinampHostLink(winampVisModule& module) : module_(module), hostWindow_(module.hwndParent) {
  if (hostWindow_ != nullptr && hostWindow_->sendMessage != nullptr) {
    // Without a window the version stays 0, so the strict comparisons against the minimum versions
    // refuse playlist questions.
    hostVersion_ = storedVersion(static_cast<uint32_t>(send(ZARNO_WM_USER, 0, ZARNO_IPC_GETVERSION)));
  }
}

uint32_t WinampHostLink::storedVersion(uint32_t a) {
  if (a >= 0x2000) return a;
  // For example, 0x1234 becomes 0x20 | 0x4 = 0x24.
  return (a & 0xF0000) | ((a & 0xF00) >> 4) | (a & 0xF);
}

void WinampHostLink::copySoundData(bool need0, bool need1) {
  signals::copySoundData(signals::soundArrays(), hostSound(module_), need0, need1);
}

void WinampHostLink::copySoundDataForPreview(bool need0, bool need1) {
  signals::copySoundDataForPreview(signals::soundArrays(), hostSound(module_), need0, need1);
}

std::string WinampHostLink::settingsFilePath() const { return settings::settingsFilePath(); }

intptr_t WinampHostLink::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // 0 is also a valid playlist position, so callers check for a window first instead of relying on
  // this result.
  if (hostWindow_ == nullptr || hostWindow_->sendMessage == nullptr) return 0;
  return hostWindow_->sendMessage(hostWindow_, message, wParam, lParam);
}

bool WinampHostLink::askText(uintptr_t wParam, intptr_t lParam, std::string& answer) {
  const auto* text = reinterpret_cast<const char*>(send(ZARNO_WM_USER, wParam, lParam));
  if (text == nullptr) return false;
  // The copy stops after kMaxAnswerLength bytes even if no terminator was found; longer text is
  // cut and still counts as an answer.
  answer.assign(text, strnlen(text, kMaxAnswerLength));
  return true;
}

bool WinampHostLink::hostSupportsPlaylist() { return hostVersion_ > kPlaylistVersion && hostWindow_ != nullptr; }

int32_t WinampHostLink::playlistPosition() {
  if (!hostSupportsPlaylist()) return -1;
  return static_cast<int32_t>(send(ZARNO_WM_USER, 0, ZARNO_IPC_GETLISTPOS));
}

bool WinampHostLink::currentPlaylistFile(std::string& file) {
  if (!hostSupportsPlaylistFiles()) return false;
  const int32_t position = playlistPosition();
  if (position == -1) return false;
  return askText(static_cast<uintptr_t>(position), ZARNO_IPC_GETPLAYLISTFILE, file);
}

bool WinampHostLink::currentPlaylistTitle(std::string& title) {
  if (hostVersion_ <= kTitleVersion || hostWindow_ == nullptr) return false;
  // Asked directly, because playlistPosition() would also apply the kPlaylistVersion limit.
  const auto position = static_cast<int32_t>(send(ZARNO_WM_USER, 0, ZARNO_IPC_GETLISTPOS));
  if (position == -1) return false;
  return askText(static_cast<uintptr_t>(position), ZARNO_IPC_GETPLAYLISTTITLE, title);
}

void WinampHostLink::sendCommand(int id) { send(ZARNO_WM_COMMAND, static_cast<uintptr_t>(id), 0); }

void WinampHostLink::sendQuit(int exitCode) { send(ZARNO_WM_QUIT, static_cast<uintptr_t>(exitCode), 0); }

}  // namespace zarno::visual
