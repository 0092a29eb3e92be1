#pragma once
// The host of the visualisation plug-in interface: the sound comes from the module record, the
// questions and commands go to the host window as messages, and the settings file is
// "plugin.ini" in the data directory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_api/winamp_vis.h"
#include "visual/host_link.h"

namespace zarno::visual {

class WinampHostLink final : public HostLink {
 public:
  // Playlist questions need a host newer than this version (files), or than the title version.
  static constexpr uint32_t kPlaylistVersion = ZARNO_PLAYLIST_FILE_VERSION;
  static constexpr uint32_t kTitleVersion = ZARNO_PLAYLIST_TITLE_VERSION;
  // The longest text taken from the host's answers.
  static constexpr size_t kMaxAnswerLength = 4096;

  // Binds to `module` (which outlives the link): asks the host window, when there is one, for
  // its version.
  explicit WinampHostLink(winampVisModule& module);

  // The host's answer to the version question as stored: 0x2000 and more as they are, older
  // numbers rewritten from their digits.
  static uint32_t storedVersion(uint32_t answer);

  void copySoundData(bool need0, bool need1) override;
  void copySoundDataForPreview(bool need0, bool need1) override;
  std::string settingsFilePath() const override;
  bool hasHostWindow() const override { return hostWindow_ != nullptr; }
  uint32_t hostVersion() const override { return hostVersion_; }
  int32_t playlistPosition() override;
  bool hostSupportsPlaylist() override;
  bool currentPlaylistFile(std::string& file) override;
  bool currentPlaylistTitle(std::string& title) override;
  void sendCommand(int id) override;
  void sendQuit(int exitCode) override;

 private:
  intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam);
  bool askText(uintptr_t wParam, intptr_t lParam, std::string& answer);

  winampVisModule& module_;
  ZarnoHostWindow* hostWindow_;
  uint32_t hostVersion_ = 0;
};

}  // namespace zarno::visual
