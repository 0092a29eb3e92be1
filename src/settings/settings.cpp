/*
 * Moves the visualiser's options between their structs and the ini store by walking the key
 * tables, so a table entry is enough to have a field loaded and saved. loadSettings rereads the
 * file first, whereas the browser and single-key functions work on what the store already holds.
 * Text is cut to the same limit in both directions, but numbers are clamped on load only.
 */
#include "settings/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/data_directory.h"
#include "platform/message_sink.h"

namespace zarno::settings {
namespace {

// At most kMaxTextLength bytes, cut before a UTF-8 continuation byte so no character is split.
std::string limitedText(std::string text) {
  if (text.size() <= kMaxTextLength) return text;
  // text[cut] is the first byte dropped. If a two-byte character fills bytes 254 and 255, byte 255
  // is a continuation byte, so cut steps back to 254 and the whole character goes.
  std::size_t cut = kMaxTextLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

std::string settingsFilePath() {
  return platform::dataFilePath(kSettingsFileName);
}

std::string currentDirectory() {
  // With a null buffer getcwd allocates the result itself, so it has to be released with free once
  // copied.
  char* directory = ::getcwd(nullptr, 0);
  if (directory == nullptr) return ".";
  std::string result = directory;
  std::free(directory);
  return result;
}

Settings::Settings() {
  // Text keys are skipped here and keep their member initialisers.
  for (const SettingKey& entry : kSettingKeys) {
    if (entry.intField != nullptr) this->*entry.intField = entry.initial;
  }
  imageDirectory = currentDirectory();
}

void loadSettings(Settings& settings, IniStore& store, const LoadLibraryHook& loadLibrary) {
  if (!store.reload()) platform::showMessage(store.problem());
  for (const SettingKey& entry : kSettingKeys) {
    // Under the Current rule the field's own value is passed as the default, so a missing key
    // writes back what was there.
    const bool keep = entry.rule == DefaultRule::Current;
    if (entry.intField != nullptr) {
      int& field = settings.*entry.intField;
      field = store.getInt(kSection, entry.key, keep ? field : entry.initial);
    } else {
      std::string& field = settings.*entry.textField;
      field = limitedText(store.getString(kSection, entry.key, keep ? field : std::string()));
    }
  }
  // The upper limit times 1000 is 2147483000, which still fits a signed 32-bit millisecond count;
  // -5 becomes 0, which means never.
  settings.autoRestartSeconds = std::clamp(settings.autoRestartSeconds, 0, kMaxTimerSeconds);
  settings.autoMutateSeconds = std::clamp(settings.autoMutateSeconds, 0, kMaxTimerSeconds);
  if (loadLibrary) loadLibrary(platform::dataFilePath(kUserLibraryFileName));
}

bool saveSettings(const Settings& settings, IniStore& store, const SaveLibraryHook& saveLibrary) {
  for (const SettingKey& entry : kSettingKeys) {
    if (entry.intField != nullptr) {
      store.setInt(kSection, entry.key, settings.*entry.intField);
    } else {
      store.setString(kSection, entry.key, limitedText(settings.*entry.textField));
    }
  }
  const bool written = store.flush();
  if (saveLibrary) saveLibrary();
  return written;
}

void keepWindowOnScreen(Settings& settings, const ScreenArea& screens, int windowWidth) {
  constexpr int kMargin = 5;
  constexpr int kFallback = 50;
  // 64-bit sums keep extreme saved positions from overflowing. With one screen spanning 0 to 1920,
  // x = 1916 moves to 50 and 1915 stays; a window 300 wide moves at -296 but stays at -295.
  const int64_t x = settings.windowX, y = settings.windowY;
  if (x > int64_t{screens.left} + screens.width - kMargin || x + windowWidth < int64_t{screens.left} + kMargin) {
    settings.windowX = kFallback;
  }
  if (y > int64_t{screens.top} + screens.height - kMargin || y < screens.top) settings.windowY = kFallback;
}

int getSettingInt(const IniStore& store, std::string_view key, int defaultValue) {
  return store.getInt(kSection, key, defaultValue);
}

bool setSettingInt(IniStore& store, std::string_view key, int value) {
  return store.setInt(kSection, key, value) && store.flush();
}

void loadBrowserSettings(BrowserSettings& browser, const IniStore& store) {
  for (const BrowserKey& entry : kBrowserKeys) {
    int& field = browser.*entry.field;
    const int value = store.getInt(kSection, entry.key, field);
    // A stored flag of -3 reads as 1, and 25 columns become 20.
    field = entry.flag ? (value != 0 ? 1 : 0) : std::clamp(value, entry.low, entry.high);
  }
}

bool saveBrowserSettings(const BrowserSettings& browser, IniStore& store) {
  for (const BrowserKey& entry : kBrowserKeys) store.setInt(kSection, entry.key, browser.*entry.field);
  return store.flush();
}

std::string tipKey(int id) {
  return "Tip" + std::to_string(id);
}

bool tipWanted(const IniStore& store, int id) {
  // The defaults 0 and 1 let a tip show when neither key has been stored.
  return getSettingInt(store, kNeverShowTipsKey, 0) == 0 && getSettingInt(store, tipKey(id), 1) != 0;
}

void recordTipChoice(IniStore& store, int id, int dialogResult) {
  // The bits are independent: a result of 3 writes both keys.
  if ((dialogResult & 1) != 0) store.setInt(kSection, tipKey(id), 0);
  if ((dialogResult & 2) != 0) store.setInt(kSection, kNeverShowTipsKey, 1);
  store.flush();
}

}  // namespace zarno::settings
