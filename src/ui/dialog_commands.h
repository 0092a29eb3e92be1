#pragma once
// The dialogs as the visualiser's commands run them: each takes what it shows from the visualiser
// and writes the user's choice back. The command table calls these.

namespace zarno::shell {
class Visualizer;
}

namespace zarno::ui {

// Help/About, and the host's configuration request.
void showAbout(shell::Visualizer& visualizer);
// Save Bene: the live bene under a name of the user's choice; true when saved, and the live
// bene then has the saved name.
bool saveBene(shell::Visualizer& visualizer);
// File/Send Bene: mails the live bene to the collection address.
bool mailLiveBene(shell::Visualizer& visualizer);
// Options/Master-Slave Setup.
void setUpMasterSlave(shell::Visualizer& visualizer);
// Send To Slave (Ctrl-Enter, master mode only): the live bene over the link.
bool sendToSlave(shell::Visualizer& visualizer);
// Options/AutoMutate Settings: the timers and the song-change reset; saves the settings on OK.
void setUpAutoMutate(shell::Visualizer& visualizer);
// Options/DirectDraw Settings: the full-screen mode and its two flags, in memory only.
void setUpDirectDraw(shell::Visualizer& visualizer);
// Options/Image Settings: cover and random pictures, scaling; saves the settings on OK.
void setUpImages(shell::Visualizer& visualizer);
// File/Save Image: the live bene's picture as BMP or GIF.
bool saveImage(shell::Visualizer& visualizer);

}  // namespace zarno::ui
