#pragma once
// The ids of the main window's commands, as its menu carries them and the tool windows send
// them: one definition for the command table, the menu, the tool windows and the tips.

#include "plugin_api/winamp_vis.h"

namespace zarno::ui {

namespace command {
inline constexpr int kApplyInputText = 666;  // the input window asks to apply its text
inline constexpr int kShowInputWindow = 1001;
inline constexpr int kOpenSourceImage = 1005;
inline constexpr int kSaveImage = 1006;
inline constexpr int kDisassemble = 1007;
inline constexpr int kExit = 1010;
inline constexpr int kHelp = 1300;
inline constexpr int kAbout = 1301;
inline constexpr int kUndo = 1401;
inline constexpr int kCopy = 1402;
inline constexpr int kPaste = 1403;
inline constexpr int kSaveBene = 1404;
inline constexpr int kShowBrowser = 1405;
inline constexpr int kStretch = 1406;
inline constexpr int kAnimateAll = 1407;
inline constexpr int kMaximize = 1408;
inline constexpr int kIncreaseScale = 1409;
inline constexpr int kDecreaseScale = 1410;
inline constexpr int kFrameRate = 1411;
inline constexpr int kMasterSlaveSetup = 1412;
inline constexpr int kSendToSlave = 1414;
inline constexpr int kRateHigh = 1415;
inline constexpr int kRateNormal = 1416;
inline constexpr int kRateLow = 1417;
inline constexpr int kSaveAnimation = 1418;
inline constexpr int kForceThreads = 1420;
inline constexpr int kBreedMode = 1423;
inline constexpr int kAutoMutateSettings = 1425;
inline constexpr int kMenuBar = 1426;
inline constexpr int kMailBene = 1427;
inline constexpr int kFullScreen = 1428;
inline constexpr int kDirectDrawSettings = 1429;
inline constexpr int kCommonSubexpressions = 1430;
inline constexpr int kAssociateSong = 1438;
inline constexpr int kRandomSourceImage = 1450;
inline constexpr int kImageSettings = 1453;
inline constexpr int kKaleidoscope = 1455;
// Items appended to the song-associations popup: one per association of the live bene.
inline constexpr int kFirstAssociation = 10000;
inline constexpr int kLastAssociation = 11000;
// Commands the key table sends to the host's window.
inline constexpr int kHostPreviousTrack = ZARNO_COMMAND_PREVIOUS_TRACK;
inline constexpr int kHostPause = ZARNO_COMMAND_PAUSE;
inline constexpr int kHostNextTrack = ZARNO_COMMAND_NEXT_TRACK;
inline constexpr int kHostVolumeUp = ZARNO_COMMAND_VOLUME_UP;
inline constexpr int kHostVolumeDown = ZARNO_COMMAND_VOLUME_DOWN;
}  // namespace command

}  // namespace zarno::ui
