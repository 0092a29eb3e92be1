#pragma once
// The options the visualiser keeps between runs: the keys of section "Zarno" of "plugin.ini" in
// the data directory, their defaults and the order in which they are written, plus the keys the
// Bene Browser and the tips read and write one at a time.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ini_store.h"

namespace zarno::settings {

using platform::IniStore;

inline constexpr std::string_view kSettingsFileName = "plugin.ini";
inline constexpr std::string_view kSection = "Zarno";
// The user's bene library, loaded with the settings and saved with them.
inline constexpr std::string_view kUserLibraryFileName = "zarno.zar";
// Longest text a string key holds, in bytes (a 256-byte buffer with its terminator); longer
// texts are cut on load and on save.
inline constexpr std::size_t kMaxTextLength = 255;
// The master/slave link's port before anything changes it.
inline constexpr int kDefaultLinkPort = 51000;

// The path of "plugin.ini" in the data directory.
std::string settingsFilePath();

// The process's current directory, or "." when it cannot be found out.
std::string currentDirectory();

// One field per key of the main table; flags mean on when non-zero. The constructor gives every
// field its default from the table, and imageDirectory the directory current at that moment.
struct Settings {
  Settings();

  int windowX = 0;                // "Screen_x"
  int windowY = 0;                // "Screen_y"
  int autoRestartSeconds = 0;     // "AutoRestartSec": 0 = never
  int autoMutateSeconds = 0;      // "AutoMutateSec": 0 = never
  int inputWindowShown = 0;       // "ShowBeneInputWindow"
  int browserShown = 0;           // "ShowBeneBrowser"
  int stretchToWindow = 0;        // "StretchToWindow"
  int kaleidoscope = 0;           // "Kaleidoscope"
  int mutationRate = 0;           // "MutateRate": 1 low, 2 normal, 3 high
  int animateAll = 0;             // "AnimateAll"
  int displayFrameRate = 0;       // "DisplayFPS"
  int resetOnSongChange = 0;      // "ResetOnSongChange": the preferred value, not the live flag
  int masterSlavePort = 0;        // "MasterSlavePort"
  std::string slaveMachine;       // "SlaveMachine": empty when there is none
  int masterEnabled = 0;          // "MasterEnabled"
  int slaveEnabled = 0;           // "SlaveEnabled"
  int directDrawWidth = 0;        // "DirectDrawWidth"
  int directDrawHeight = 0;       // "DirectDrawHeight"
  int bootDirectDraw = 0;         // "BootDirectDraw"
  int blendInDirectDraw = 0;      // "BlendInDirectDraw"
  int loadRandomImage = 0;        // "LoadRandomImage"
  std::string imageDirectory;     // "RandomImageDir"
  int scaleImage256 = 0;          // "ScaleImage256"
  int autoLoadCover = 0;          // "AutoLoadCover"
  int useId3Tags = 0;             // "UseID3Tags"
  std::string collectionAddress = "benes@zarno.org";  // "CollectionAddress": where benes are mailed
  std::string slaveAcceptFrom;    // "SlaveAcceptFrom": the one machine the slave takes benes from; empty: any

  bool operator==(const Settings&) const = default;
};

enum class DefaultRule {
  Fixed,    // a missing key gives the table's value
  Current,  // a missing key leaves the field as it is
};

// One key of the main table: an int key names intField, a string key textField.
struct SettingKey {
  std::string_view key;
  int Settings::*intField;
  std::string Settings::*textField;
  int initial;  // int keys: the default, and the field's value before anything is loaded
  DefaultRule rule;
};

namespace detail {
constexpr SettingKey intKey(std::string_view key, int Settings::*field, int initial,
                            DefaultRule rule = DefaultRule::Fixed) {
  return {key, field, nullptr, initial, rule};
}
constexpr SettingKey textKey(std::string_view key, std::string Settings::*field, DefaultRule rule) {
  return {key, nullptr, field, 0, rule};
}
}  // namespace detail

// Every key the visualiser loads and saves, in the order in which they are written.
inline constexpr std::array kSettingKeys = {
    detail::intKey("Screen_x", &Settings::windowX, 50),
    detail::intKey("Screen_y", &Settings::windowY, 100),
    detail::intKey("AutoRestartSec", &Settings::autoRestartSeconds, 0),
    detail::intKey("AutoMutateSec", &Settings::autoMutateSeconds, 0),
    detail::intKey("ShowBeneInputWindow", &Settings::inputWindowShown, 1),
    detail::intKey("ShowBeneBrowser", &Settings::browserShown, 1),
    detail::intKey("StretchToWindow", &Settings::stretchToWindow, 0),
    detail::intKey("Kaleidoscope", &Settings::kaleidoscope, 1),
    detail::intKey("MutateRate", &Settings::mutationRate, 2),
    detail::intKey("AnimateAll", &Settings::animateAll, 0),
    detail::intKey("DisplayFPS", &Settings::displayFrameRate, 0),
    detail::intKey("ResetOnSongChange", &Settings::resetOnSongChange, 1),
    // The link keeps its own port; the setting only mirrors it, so a missing key changes nothing.
    detail::intKey("MasterSlavePort", &Settings::masterSlavePort, kDefaultLinkPort, DefaultRule::Current),
    detail::textKey("SlaveMachine", &Settings::slaveMachine, DefaultRule::Fixed),
    detail::intKey("MasterEnabled", &Settings::masterEnabled, 0),
    detail::intKey("SlaveEnabled", &Settings::slaveEnabled, 0),
    detail::intKey("DirectDrawWidth", &Settings::directDrawWidth, 320),
    detail::intKey("DirectDrawHeight", &Settings::directDrawHeight, 240),
    detail::intKey("BootDirectDraw", &Settings::bootDirectDraw, 0),
    detail::intKey("BlendInDirectDraw", &Settings::blendInDirectDraw, 1),
    detail::intKey("LoadRandomImage", &Settings::loadRandomImage, 0),
    // The directory current when the visualiser was made, unless a file names another.
    detail::textKey("RandomImageDir", &Settings::imageDirectory, DefaultRule::Current),
    detail::intKey("ScaleImage256", &Settings::scaleImage256, 1),
    detail::intKey("AutoLoadCover", &Settings::autoLoadCover, 1),
    detail::intKey("UseID3Tags", &Settings::useId3Tags, 1),
    detail::textKey("CollectionAddress", &Settings::collectionAddress, DefaultRule::Current),
    detail::textKey("SlaveAcceptFrom", &Settings::slaveAcceptFrom, DefaultRule::Fixed),
};
static_assert(kSettingKeys.size() == 27);

namespace detail {
template <typename Table>
constexpr bool uniqueKeys(const Table& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].key == table[j].key) return false;
    }
  }
  return true;
}
constexpr bool eachNamesOneField(const auto& table) {
  for (const SettingKey& entry : table) {
    if ((entry.intField == nullptr) == (entry.textField == nullptr)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::uniqueKeys(kSettingKeys));
static_assert(detail::eachNamesOneField(kSettingKeys));

// Called after the keys are read, with the path of "zarno.zar" in the data directory: loads the
// bene library and sets the visualiser's view of it to Shuffle, ascending. Called after the keys
// are written: saves the library. The library is a module of its own, so it comes in as hooks.
using LoadLibraryHook = std::function<void(const std::string& userLibraryPath)>;
using SaveLibraryHook = std::function<void()>;

// Reads the file again and every key in table order; missing keys take their defaults. A file
// the store refuses to read is reported through platform::showMessage and gives the defaults.
void loadSettings(Settings& settings, IniStore& store, const LoadLibraryHook& loadLibrary = {});
// Writes every key in table order, then saves the library. False when the file could not be
// written; it is then as it was. The library is saved either way.
bool saveSettings(const Settings& settings, IniStore& store, const SaveLibraryHook& saveLibrary = {});

// The longest automatic restart or mutation period: the window timers count milliseconds in a
// signed 32-bit number (24.8 days). Longer periods, and negative ones (never), are clamped on
// load.
inline constexpr int kMaxTimerSeconds = 2147483;

// Where windows can be seen: the rectangle around every screen.
struct ScreenArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A window position that would leave the title bar of a window `windowWidth` wide off the
// screens moves to 50 on that axis: past the right or bottom edge less a 5-pixel margin (a
// window saved on a larger screen), above the top, or so far left that less than 5 pixels
// remain.
void keepWindowOnScreen(Settings& settings, const ScreenArea& screens, int windowWidth);

// Single keys of section "Zarno", for the Bene Browser and the tips; a set is written at once.
int getSettingInt(const IniStore& store, std::string_view key, int defaultValue);
bool setSettingInt(IniStore& store, std::string_view key, int value);

// The Bene Browser's own keys. Flags are 0 or 1.
struct BrowserSettings {
  int columns = 4;          // "BeneBrowserWidth", 1..20
  int rows = 4;             // "BeneBrowserHeight", 1..20
  int displayName = 1;      // "BeneBrowserDisplayName"
  int displayAuthor = 0;    // "BeneBrowserDisplayAuthor"
  int displayDateTime = 0;  // "BeneBrowserDisplayDateTime"
  int sortKey = 0;          // "BeneBrowserSortKey", 0 (Name)..4
  int sortAscending = 1;    // "BeneBrowserSortAscending"
  int animateAll = 0;       // "BeneBrowserAnimateAll": every visible preview moves, not only the hovered one

  bool operator==(const BrowserSettings&) const = default;
};

// A browser key: loaded values are clamped to low..high; a flag has the range 0..1 and any
// non-zero value reads as 1.
struct BrowserKey {
  std::string_view key;
  int BrowserSettings::*field;
  int low;
  int high;
  bool flag;
};

inline constexpr std::array kBrowserKeys = {
    BrowserKey{"BeneBrowserWidth", &BrowserSettings::columns, 1, 20, false},
    BrowserKey{"BeneBrowserHeight", &BrowserSettings::rows, 1, 20, false},
    BrowserKey{"BeneBrowserDisplayName", &BrowserSettings::displayName, 0, 1, true},
    BrowserKey{"BeneBrowserDisplayAuthor", &BrowserSettings::displayAuthor, 0, 1, true},
    BrowserKey{"BeneBrowserDisplayDateTime", &BrowserSettings::displayDateTime, 0, 1, true},
    BrowserKey{"BeneBrowserSortKey", &BrowserSettings::sortKey, 0, 4, false},
    BrowserKey{"BeneBrowserSortAscending", &BrowserSettings::sortAscending, 0, 1, true},
    BrowserKey{"BeneBrowserAnimateAll", &BrowserSettings::animateAll, 0, 1, true},
};
static_assert(detail::uniqueKeys(kBrowserKeys));

// Missing keys keep the current values.
void loadBrowserSettings(BrowserSettings& browser, const IniStore& store);
bool saveBrowserSettings(const BrowserSettings& browser, IniStore& store);

// Tips: "NeverShowTips" non-zero suppresses all of them; "Tip<id>" 0 suppresses one.
inline constexpr std::string_view kNeverShowTipsKey = "NeverShowTips";
std::string tipKey(int id);
// Whether the settings let tip `id` show; the caller also checks that the tip has a text.
bool tipWanted(const IniStore& store, int id);
// Records the tip dialog's result: 1 set turns this tip off for good, 2 set turns off all tips.
void recordTipChoice(IniStore& store, int id, int dialogResult);

}  // namespace zarno::settings
