/*
 * Hostless defaults: sound wishes go to the shared arrays, playlist questions fail and commands do
 * nothing.
 */
#include "visual/host_link.h"

#include "signals/sound_arrays.h"

namespace zarno::visual {

void HostLink::copySoundData(bool need0, bool need1) {
  signals::SoundArrays& arrays = signals::soundArrays();
  arrays.spectrumWanted = need0;
  arrays.volumeWanted = need1;
}

// The qualified call bypasses virtual dispatch, so a derived host's copySoundData is not run from
// here.
void HostLink::copySoundDataForPreview(bool need0, bool need1) { HostLink::copySoundData(need0, need1); }

bool HostLink::currentPlaylistFile(std::string&) { return false; }
bool HostLink::currentPlaylistTitle(std::string&) { return false; }
void HostLink::sendCommand(int) {}
void HostLink::sendQuit(int) {}

}  // namespace zarno::visual
