/*
 * Answers the visualiser's questions about sound and playlist from the host's module record and
 * window messages. Sound copying reads the bound module's waveform and spectrum and falls back to
 * the base class while none is bound. Playlist queries first check the host version, then ask for
 * the list position, and finally use that position to request a file or title. Text answers come
 * back as a pointer packed in the message result and are copied into the caller's string.
 */
#include "shell/winamp_visualizer.h"

#include <cstring>

#include <Qt>

#include "settings/settings.h"
#include "signals/sound_arrays.h"

namespace zarno::shell {
namespace {

signals::HostSound hostSound(const winampVisModule& module) {
  return {module.waveformData, module.spectrumData, module.nCh};
}

}  // namespace

void WinampVisualizer::copySoundData(bool need0, bool need1) {
  if (module_ == nullptr) {
    Visualizer::copySoundData(need0, need1);
    return;
  }
  signals::copySoundData(signals::soundArrays(), hostSound(*module_), need0, need1);
}

void WinampVisualizer::copySoundDataForPreview(bool need0, bool need1) {
  if (module_ == nullptr) {
    Visualizer::copySoundDataForPreview(need0, need1);
    return;
  }
  signals::copySoundDataForPreview(signals::soundArrays(), hostSound(*module_), need0, need1);
}

std::string WinampVisualizer::settingsFilePath() const { return settings::settingsFilePath(); }

intptr_t WinampVisualizer::ask(uintptr_t wParam, intptr_t lParam) {
  // The 0 returned without a window reads as a null pointer in askText, which then reports
  // failure.
  if (hostWindow_ == nullptr || hostWindow_->sendMessage == nullptr) return 0;
  return hostWindow_->sendMessage(hostWindow_, ZARNO_WM_USER, wParam, lParam);
}

bool WinampVisualizer::askText(uintptr_t wParam, intptr_t lParam, std::string& answer) {
  const auto* text = reinterpret_cast<const char*>(ask(wParam, lParam));
  if (text == nullptr) return false;
  // Longer answers are cut at 4096 bytes, and the scan for the terminator stops there too.
  answer.assign(text, strnlen(text, kMaxAnswerLength));
  return true;
}

// The comparison is strict: version 0x2005 is refused and 0x2006 accepted.
bool WinampVisualizer::hostSupportsPlaylist() { return hostVersion() > kPlaylistVersion && hostWindow_ != nullptr; }
bool WinampVisualizer::hostSupportsPlaylistFiles() { return hostSupportsPlaylist(); }

int32_t WinampVisualizer::playlistPosition() {
  if (!hostSupportsPlaylist()) return -1;
  return static_cast<int32_t>(ask(0, ZARNO_IPC_GETLISTPOS));
}

bool WinampVisualizer::currentPlaylistFile(std::string& file) {
  if (!hostSupportsPlaylistFiles()) return false;
  const int32_t position = playlistPosition();
  // Tested before the cast, which would turn -1 into a huge unsigned index.
  if (position == -1) return false;
  return askText(static_cast<uintptr_t>(position), ZARNO_IPC_GETPLAYLISTFILE, file);
}

bool WinampVisualizer::currentPlaylistTitle(std::string& title) {
  if (hostVersion() <= kTitleVersion || hostWindow_ == nullptr) return false;
  // Asks directly because playlistPosition() would return -1 for a 0x2005 host, which may be asked
  // for titles but not files.
  const int32_t position = static_cast<int32_t>(ask(0, ZARNO_IPC_GETLISTPOS));
  if (position == -1) return false;
  return askText(static_cast<uintptr_t>(position), ZARNO_IPC_GETPLAYLISTTITLE, title);
}

}  // namespace zarno::shell
