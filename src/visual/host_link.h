#pragma once
// The host the core runs in, as the core asks it: its sound, its settings file, its playlist and
// its transport. This base is no host at all ("zarno.ini", no playlist, silence); the
// visualisation plug-in's host is WinampHostLink. The host answers every question at once: the
// core asks them with its lock held.

#include <cstdint>
#include <string>

namespace zarno::visual {

class HostLink {
 public:
  virtual ~HostLink() = default;

  // Once per frame, before rendering: the flags say which derived sound data benes read.
  virtual void copySoundData(bool need0, bool need1);
  // The same for the save dialog's live preview.
  virtual void copySoundDataForPreview(bool need0, bool need1);
  virtual std::string settingsFilePath() const { return "zarno.ini"; }

  // Whether there is a host window to ask and to command.
  virtual bool hasHostWindow() const { return false; }
  // The host's version as the binding stored it (0 without a host window).
  virtual uint32_t hostVersion() const { return 0; }
  virtual int32_t playlistPosition() { return -1; }
  // Asked before position questions.
  virtual bool hostSupportsPlaylist() { return false; }
  virtual bool currentPlaylistFile(std::string& file);
  // The same question, asked before file questions.
  virtual bool hostSupportsPlaylistFiles() { return hostSupportsPlaylist(); }
  virtual bool currentPlaylistTitle(std::string& title);

  // A transport or volume command to the host window; nothing without one.
  virtual void sendCommand(int id);
  // The plug-in's main window is gone: the host may end.
  virtual void sendQuit(int exitCode);
};

}  // namespace zarno::visual
