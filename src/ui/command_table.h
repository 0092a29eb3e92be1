#pragma once
// Every command of the main window, from the menu bar or the keyboard, goes through one table of
// handlers. A handler is asked first (query: enabled? checked? to be removed from its popup?) and
// then told to act (execute). The menu bar is built from the menu table below and brought up to
// date from the handlers each time a popup opens; keys reach the same handlers through the key
// table.

#include <array>
#include <span>

#include "settings/settings.h"
#include "ui/command_ids.h"

class QMenu;

namespace zarno::visual {
class VisualCore;
}

namespace zarno::ui {

struct CommandState {
  static constexpr int kQuery = 1;
  static constexpr int kExecute = 0;
  int checked = -1;  // query: 1 checked, 0 unchecked, -1 not a check item
  int mode = kQuery;
  int removeItem = 0;     // query: delete the item when its popup opens
  QMenu* menu = nullptr;  // the popup being opened, during a menu update only
  int param = -1;         // the command id from the menu, -1 from a key
};


class Commands;
using CommandHandler = int (Commands::*)(CommandState&);

struct CommandEntry {
  int id;
  CommandHandler handler;
};

enum class CtrlCondition { Up = 0, Down = 1, Either = 2 };

struct KeyEntry {
  CtrlCondition ctrl;
  int virtualKey;
  CommandHandler handler;
};

// The main menu: popups open and close around their items, in menu order.
enum class MenuItemKind { Popup, EndPopup, Item, Separator };
struct MenuItem {
  MenuItemKind kind;
  const char* label = nullptr;     // with its & mnemonic
  const char* shortcut = nullptr;  // shown after a tab; a label only, the key table acts
  int id = 0;
};

namespace detail {
constexpr MenuItem popup(const char* label) { return {MenuItemKind::Popup, label, nullptr, 0}; }
constexpr MenuItem end() { return {MenuItemKind::EndPopup}; }
constexpr MenuItem item(int id, const char* label, const char* shortcut = nullptr) {
  return {MenuItemKind::Item, label, shortcut, id};
}
constexpr MenuItem separator() { return {MenuItemKind::Separator}; }
}  // namespace detail

inline constexpr std::array kMainMenu = {
    detail::popup("&File"),
    detail::item(command::kSaveBene, "&Save Bene...", "Ctrl-S"),
    detail::item(command::kMailBene, "Send Cool Bene by &Mail..."),
    detail::separator(),
    detail::item(command::kOpenSourceImage, "O&pen Source Image...", "Ctrl-I"),
    detail::item(command::kRandomSourceImage, "Open &Random Source Image", "Ctrl-R"),
    detail::item(command::kSaveImage, "Save &Image..."),
    detail::item(command::kSaveAnimation, "Save &Animated AVI/GIF..."),
    detail::separator(),
    detail::popup("So&ng Associations..."),
    detail::item(command::kAssociateSong, "&Associate Bene with Current Song"),
    detail::end(),
    detail::separator(),
    detail::item(command::kDisassemble, "&Disassemble"),
    detail::separator(),
    detail::item(command::kExit, "E&xit"),
    detail::end(),
    detail::popup("&Edit"),
    detail::item(command::kUndo, "&Undo", "Ctrl-Z"),
    detail::separator(),
    detail::item(command::kCopy, "&Copy", "Ctrl-C"),
    detail::item(command::kPaste, "&Paste", "Ctrl-V"),
    detail::end(),
    detail::popup("&View"),
    detail::item(command::kShowBrowser, "Show &Bene Browser", "Ctrl-O"),
    detail::item(command::kShowInputWindow, "S&how Bene Input Window", "Ctrl-F"),
    detail::separator(),
    detail::item(command::kIncreaseScale, "&Increase Scale", "Up"),
    detail::item(command::kDecreaseScale, "D&ecrease Scale", "Down"),
    detail::separator(),
    detail::item(command::kStretch, "Stretch to &Window", "Ctrl-W"),
    detail::item(command::kKaleidoscope, "&Kaleidescope", "Ctrl-K"),
    detail::item(command::kMaximize, "&Full Screen", "Ctrl-U"),
    detail::item(command::kMenuBar, "Show &Menu Bar", "Ctrl-M"),
    detail::item(command::kFrameRate, "Displa&y Frame Rate", "Ctrl-1"),
    detail::separator(),
    detail::item(command::kFullScreen, "&Direct Draw Full Screen", "Ctrl-D"),
    detail::item(command::kDirectDrawSettings, "DirectDraw &Settings..."),
    detail::end(),
    detail::popup("&Options"),
    detail::item(command::kBreedMode, "&Breed Mode", "Ctrl-B"),
    detail::item(command::kAnimateAll, "&Animate All in Breed Mode", "Ctrl-A"),
    detail::separator(),
    detail::item(command::kAutoMutateSettings, "Autom&utate Settings..."),
    detail::popup("Mutation &Rate"),
    detail::item(command::kRateLow, "Mutation Rate &Low"),
    detail::item(command::kRateNormal, "Mutation Rate &Normal"),
    detail::item(command::kRateHigh, "Mutation Rate &High"),
    detail::end(),
    detail::separator(),
    detail::item(command::kImageSettings, "&Image Autoload Options..."),
    detail::separator(),
    detail::popup("&Master Slave"),
    detail::item(command::kMasterSlaveSetup, "Master/Slave C&onfiguration..."),
    detail::item(command::kSendToSlave, "S&end To Slave", "Ctrl-Enter"),
    detail::end(),
    detail::item(command::kForceThreads, "Force Threads", "Ctrl-2"),
    detail::item(command::kCommonSubexpressions, "Common Sub Expressions", "Ctrl-3"),
    detail::end(),
    detail::popup("&Help"),
    detail::item(command::kHelp, "&Help...", "F1"),
    detail::separator(),
    detail::item(command::kAbout, "&About..."),
    detail::end(),
};

class WindowControl;

class Commands {
 public:
  // Commands act on `core` and on the windows through `window`; both outlive them.
  Commands(visual::VisualCore& core, WindowControl& window);

  // A command from the menu bar (or the input window's apply request, id 666): query, tip for
  // items that are not checked, execute.
  void runMenuCommand(int id);
  // A key press in the main window: the first enabled match of the key table runs. True when
  // one ran.
  bool handleKey(int virtualKey, bool ctrl);
  // Brings `popup` (and its submenus) up to date before it opens.
  void updateMenu(QMenu* popup);

  // The entry for a command id, or null.
  static const CommandEntry* find(int id);
  static std::span<const CommandEntry> commandTable();
  static std::span<const KeyEntry> keyTable();

  // Handlers, in menu order.
  int saveBene(CommandState& s);
  int mailBene(CommandState& s);
  int openSourceImage(CommandState& s);
  int randomSourceImage(CommandState& s);
  int saveImage(CommandState& s);
  int saveAnimation(CommandState& s);
  int associateSong(CommandState& s);
  int disassemble(CommandState& s);
  int exit(CommandState& s);
  int undo(CommandState& s);
  int copy(CommandState& s);
  int paste(CommandState& s);
  int showBrowser(CommandState& s);
  int showInputWindow(CommandState& s);
  int increaseScale(CommandState& s);
  int decreaseScale(CommandState& s);
  int stretch(CommandState& s);
  int kaleidoscope(CommandState& s);
  int maximize(CommandState& s);
  int menuBar(CommandState& s);
  int frameRate(CommandState& s);
  int fullScreen(CommandState& s);
  int directDrawSettings(CommandState& s);
  int breedMode(CommandState& s);
  int animateAll(CommandState& s);
  int autoMutateSettings(CommandState& s);
  int rateLow(CommandState& s);
  int rateNormal(CommandState& s);
  int rateHigh(CommandState& s);
  int imageSettings(CommandState& s);
  int masterSlaveSetup(CommandState& s);
  int sendToSlave(CommandState& s);
  int forceThreads(CommandState& s);
  int commonSubexpressions(CommandState& s);
  int help(CommandState& s);
  int about(CommandState& s);
  int association(CommandState& s);
  // Key-only actions.
  int previousImage(CommandState& s);
  int nextImage(CommandState& s);
  int hostPreviousTrack(CommandState& s);
  int hostNextTrack(CommandState& s);
  int hostPause(CommandState& s);
  int hostVolumeUp(CommandState& s);
  int hostVolumeDown(CommandState& s);
  int spaceMutate(CommandState& s);
  int enterNextBene(CommandState& s);
  int escape(CommandState& s);

 private:
  int mutationRateItem(CommandState& s, int rate);
  // A check item that toggles a flag of the settings.
  int settingItem(CommandState& s, int settings::Settings::*flag);
  visual::VisualCore& core() { return core_; }
  int hostCommand(CommandState& s, int id);
  void leaveFullScreen();
  void updatePopup(QMenu* popup);

  visual::VisualCore& core_;
  WindowControl& window_;
};

}  // namespace zarno::ui
