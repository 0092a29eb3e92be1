#pragma once
// The dialogs as the commands run them: each takes what it shows from the core and hands the
// user's choice back to it. The command table calls these.

namespace zarno::visual {
class VisualCore;
}

namespace zarno::ui {

class DialogHelpers;
class WindowControl;

// Help/About, and the host's configuration request.
void showAbout(visual::VisualCore& core, DialogHelpers& dialogs);
// Save Bene: the live bene under a name of the user's choice; true when saved, and the live
// bene then has the saved name.
bool saveBene(visual::VisualCore& core, DialogHelpers& dialogs);
// File/Send Bene: mails the live bene to the collection address.
bool mailLiveBene(visual::VisualCore& core, DialogHelpers& dialogs);
// Options/Master-Slave Setup.
void setUpMasterSlave(visual::VisualCore& core, DialogHelpers& dialogs);
// Send To Slave (Ctrl-Enter, master mode only): the live bene over the link.
bool sendToSlave(visual::VisualCore& core);
// Options/AutoMutate Settings: the timers and the song-change reset; saves the settings on OK.
void setUpAutoMutate(visual::VisualCore& core, DialogHelpers& dialogs);
// Options/DirectDraw Settings: the full-screen mode and its two flags, in memory only.
void setUpDirectDraw(visual::VisualCore& core, WindowControl& window);
// Options/Image Settings: cover and random pictures, scaling; saves the settings on OK.
void setUpImages(visual::VisualCore& core, WindowControl& window);
// File/Save Image: the live bene's picture as BMP or GIF.
bool saveImage(visual::VisualCore& core, DialogHelpers& dialogs);

}  // namespace zarno::ui
