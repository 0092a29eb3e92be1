#pragma once
// The visualiser of a host that speaks the visualisation plug-in interface: the playlist
// questions go to the host window, the sound comes from the module record, and the settings
// file is "plugin.ini" in the data directory.

#include <cstdint>
#include <string>

#include "shell/visualizer.h"

namespace zarno::shell {

class WinampVisualizer : public Visualizer {
 public:
  // Playlist questions need a host newer than this version (files), or than 0x2004 (titles).
  static constexpr uint32_t kPlaylistVersion = 0x2005;
  static constexpr uint32_t kTitleVersion = 0x2004;
  // The longest text taken from the host's answers.
  static constexpr size_t kMaxAnswerLength = 4096;

  void copySoundData(bool need0, bool need1) override;
  void copySoundDataForPreview(bool need0, bool need1) override;
  std::string settingsFilePath() const override;
  int32_t playlistPosition() override;
  bool hostSupportsPlaylist() override;
  bool currentPlaylistFile(std::string& file) override;
  bool hostSupportsPlaylistFiles() override;
  bool currentPlaylistTitle(std::string& title) override;

 private:
  intptr_t ask(uintptr_t wParam, intptr_t lParam);
  bool askText(uintptr_t wParam, intptr_t lParam, std::string& answer);
};

}  // namespace zarno::shell
