/*
 * Checks how settings travel between memory and the ini file on disk. A test puts raw bytes into
 * the file and loads them through an IniStore, or saves a struct and examines the resulting bytes.
 * Results of a save are mostly read through a second IniStore on the same path, because the first
 * could answer from what it holds in memory. The later tests cover window placement, the browser
 * and tip keys, and saving under restrictive file permissions.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "support/temporary_directory.h"
#include "support/unprivileged_child.h"

namespace zarno::settings {
namespace {

namespace fs = std::filesystem;

// Each case runs in a fresh data directory (ZARNO_HOME) with "plugin.ini" in it.
class SettingsTest : public ::testing::Test {
 protected:
  // The order matters: the variable has to be set before settingsFilePath() is asked, or path_
  // would not lead into the temporary directory. A failed assertion here also keeps the test body
  // from running against an unintended path.
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    root_ = directory_.path();
    zarnoHome_.set(root_);
    path_ = settingsFilePath();
  }


  // Replaces the whole file. Binary mode keeps line ends such as \r\n exactly as given, and the
  // stream closes on return, so a store opened afterwards sees the complete text.
  void write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // Returns the exact bytes, without newline translation, so that tests can compare layout as well
  // as values. A file that cannot be opened yields an empty string rather than a failure.
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Every field set, by name, to a value that is no default.
  static Settings unusual() {
    // A field added to Settings needs a line here too. If it kept its default, the round-trip test
    // could not tell a saved value from one that was never written or read.
    Settings s;
    s.windowX = 11;
    s.windowY = 12;
    s.autoRestartSeconds = 90;
    s.autoMutateSeconds = 35;
    s.inputWindowShown = 0;
    s.browserShown = 0;
    s.stretchToWindow = 1;
    s.kaleidoscope = 0;
    s.mutationRate = 3;
    s.animateAll = 1;
    s.displayFrameRate = 1;
    s.resetOnSongChange = 0;
    s.masterSlavePort = 4242;
    s.slaveMachine = "slave.example";
    s.masterEnabled = 1;
    s.slaveEnabled = 1;
    s.directDrawWidth = 640;
    s.directDrawHeight = -480;
    s.bootDirectDraw = 1;
    s.blendInDirectDraw = 0;
    s.loadRandomImage = 1;
    s.imageDirectory = "/pictures/with space";
    s.scaleImage256 = 0;
    s.autoLoadCover = 0;
    s.useId3Tags = 0;
    s.collectionAddress = "other@example.org";
    s.slaveAcceptFrom = "master.example";
    return s;
  }

  // Members are destroyed in reverse order, so the directory outlives the environment variable
  // that points to it.
  testing::TemporaryDirectory directory_{"settings"};
  testing::EnvironmentVariable zarnoHome_{"ZARNO_HOME"};
  std::string root_;
  std::string path_;
};

TEST_F(SettingsTest, TheFileIsPluginIniInTheDataDirectory) {
  EXPECT_EQ(path_, root_ + "/plugin.ini");
}

TEST_F(SettingsTest, SavingTheDefaultsWritesEveryKeyInOrderAndReadsBackEveryDefault) {
  const Settings defaults;
  IniStore store(path_);
  ASSERT_TRUE(saveSettings(defaults, store));
  // Comparing the whole text fixes the key order and spelling as well as the values. The image
  // directory defaults to the working directory, so that line has to be computed at run time.
  EXPECT_EQ(read(),
            "[Zarno]\n"
            "Screen_x=50\n"
            "Screen_y=100\n"
            "AutoRestartSec=0\n"
            "AutoMutateSec=0\n"
            "ShowBeneInputWindow=1\n"
            "ShowBeneBrowser=1\n"
            "StretchToWindow=0\n"
            "Kaleidoscope=1\n"
            "MutateRate=2\n"
            "AnimateAll=0\n"
            "DisplayFPS=0\n"
            "ResetOnSongChange=1\n"
            "MasterSlavePort=51000\n"
            "SlaveMachine=\n"
            "MasterEnabled=0\n"
            "SlaveEnabled=0\n"
            "DirectDrawWidth=320\n"
            "DirectDrawHeight=240\n"
            "BootDirectDraw=0\n"
            "BlendInDirectDraw=1\n"
            "LoadRandomImage=0\n"
            "RandomImageDir=" +
                fs::current_path().string() +
                "\n"
                "ScaleImage256=1\n"
                "AutoLoadCover=1\n"
                "UseID3Tags=1\n"
                "CollectionAddress=benes@zarno.org\n"
                "SlaveAcceptFrom=\n");

  // Loading starts from values that differ from the defaults, so a key that loadSettings skipped
  // would leave its old value behind and fail the comparison.
  Settings loaded = unusual();
  IniStore again(path_);
  loadSettings(loaded, again);
  EXPECT_EQ(loaded, defaults);
}

TEST_F(SettingsTest, EveryKeyRoundTrips) {
  const Settings original = unusual();
  IniStore store(path_);
  ASSERT_TRUE(saveSettings(original, store));
  // Here the target starts at the defaults, the reverse of the previous test: a field matches the
  // original only if its value really came from the file.
  Settings loaded;
  IniStore again(path_);
  loadSettings(loaded, again);
  EXPECT_EQ(loaded, original);
}

TEST_F(SettingsTest, MissingKeysTakeTheirDefaultsAndTheLinkKeysKeepTheCurrentValue) {
  // The Kaleidoscope=0 under [Winamp] is a decoy. The struct also starts with 0, so the expected 1
  // can come neither from the other section nor from the current value, just from the default.
  write("[Winamp]\nKaleidoscope=0\n[Zarno]\nSomethingElse=7\n");
  Settings loaded = unusual();
  IniStore store(path_);
  loadSettings(loaded, store);
  EXPECT_EQ(loaded.kaleidoscope, 1);
  EXPECT_EQ(loaded.mutationRate, 2);
  EXPECT_EQ(loaded.inputWindowShown, 1);
  EXPECT_EQ(loaded.browserShown, 1);
  EXPECT_EQ(loaded.directDrawWidth, 320);
  EXPECT_EQ(loaded.directDrawHeight, 240);
  EXPECT_EQ(loaded.blendInDirectDraw, 1);
  EXPECT_EQ(loaded.scaleImage256, 1);
  EXPECT_EQ(loaded.autoLoadCover, 1);
  EXPECT_EQ(loaded.useId3Tags, 1);
  EXPECT_EQ(loaded.resetOnSongChange, 1);
  EXPECT_EQ(loaded.autoRestartSeconds, 0);
  EXPECT_EQ(loaded.autoMutateSeconds, 0);
  EXPECT_EQ(loaded.windowX, 50);
  EXPECT_EQ(loaded.windowY, 100);
  EXPECT_EQ(loaded.slaveMachine, "");
  // 4242 and the picture path below come from unusual(). Unlike the keys above, these two keep
  // what the struct held when the file does not name them.
  EXPECT_EQ(loaded.masterSlavePort, 4242);
  EXPECT_EQ(loaded.imageDirectory, "/pictures/with space");
}

TEST_F(SettingsTest, ValuesAreReadWithTheProfileRules) {
  // Section and key names match regardless of case. Numbers use their leading digits, so "3x"
  // gives 3, while "on" has none and gives 0 instead of the default 1. Blanks around the value are
  // dropped.
  write(
      "[zarno]\n"
      "kaleidoscope=on\n"
      "MutateRate=3x\n"
      "Screen_x = -20 \n"
      "AutoMutateSec=\n"
      "SlaveMachine=  host.example  \n");
  Settings loaded;
  IniStore store(path_);
  loadSettings(loaded, store);
  EXPECT_EQ(loaded.kaleidoscope, 0);
  EXPECT_EQ(loaded.mutationRate, 3);
  EXPECT_EQ(loaded.windowX, -20);
  EXPECT_EQ(loaded.autoMutateSeconds, 0);
  EXPECT_EQ(loaded.slaveMachine, "host.example");

  // Timer periods the timers cannot count (49.7 days would wrap to 704 ms) are clamped, negative
  // ones mean never.
  write("[Zarno]\nAutoRestartSec=4294968\nAutoMutateSec=-3\n");
  // The same store is used again after the file was rewritten underneath it, so these expectations
  // hold only if loading picks up the new bytes.
  loadSettings(loaded, store);
  EXPECT_EQ(loaded.autoRestartSeconds, kMaxTimerSeconds);
  EXPECT_EQ(loaded.autoMutateSeconds, 0);
  // The product is formed in 64 bits so that the check itself cannot overflow before it is
  // compared with the 32-bit limit.
  EXPECT_LE(int64_t{kMaxTimerSeconds} * 1000, INT32_MAX);

  // One pair of enclosing double quotes is not part of a value, for numbers and texts alike.
  write("[Zarno]\nSlaveMachine=\"host\"\nMutateRate=\"3\"\nRandomImageDir=\"\"with quotes\"\"\n");
  // Of the two quotes at each end of the directory, the outer pair is removed and the inner pair
  // stays. Saving must add a pair again, or the next load would strip the quotes that belong to
  // the text.
  loadSettings(loaded, store);
  EXPECT_EQ(loaded.slaveMachine, "host");
  EXPECT_EQ(loaded.mutationRate, 3);
  EXPECT_EQ(loaded.imageDirectory, "\"with quotes\"");
  // Such a text is written so that it reads back as it was.
  ASSERT_TRUE(saveSettings(loaded, store));
  Settings again;
  IniStore reread(path_);
  loadSettings(again, reread);
  EXPECT_EQ(again.imageDirectory, "\"with quotes\"");
  EXPECT_EQ(again.slaveMachine, "host");
}

TEST_F(SettingsTest, TextsAreLimitedTo255BytesWithoutSplittingACharacter) {
  // The two-byte character after the 254 letters occupies bytes 255 and 256. A plain cut at 255
  // would keep half of it, so the expected text ends at 254, while the single-byte text fills all
  // 255.
  write("[Zarno]\nSlaveMachine=" + std::string(300, 'm') + "\nRandomImageDir=" + std::string(254, 'd') +
        "\xC3\xA9tail\n");
  Settings loaded;
  IniStore store(path_);
  loadSettings(loaded, store);
  EXPECT_EQ(loaded.slaveMachine, std::string(255, 'm'));
  EXPECT_EQ(loaded.imageDirectory, std::string(254, 'd'));

  // The limit applies on saving as well: 400 bytes in memory become 255 in the file.
  loaded.slaveMachine = std::string(400, 's');
  ASSERT_TRUE(saveSettings(loaded, store));
  EXPECT_EQ(IniStore(path_).getString("Zarno", "SlaveMachine", ""), std::string(255, 's'));
}

TEST_F(SettingsTest, SavingKeepsForeignSectionsUnknownKeysAndTheBrowserAndTipKeys) {
  write(
      "; hand-written\n"
      "[Winamp]\n"
      "Plugin=vis_zarno.dll\n"
      "\n"
      "[Zarno]\n"
      "kaleidoscope=0\n"
      "BeneBrowserWidth=6\n"
      "Tip1005=0\n"
      "Custom=kept\n");
  Settings settings;
  IniStore store(path_);
  loadSettings(settings, store);
  EXPECT_EQ(settings.kaleidoscope, 0);
  settings.kaleidoscope = 1;
  ASSERT_TRUE(saveSettings(settings, store));

  const std::string text = read();
  // The existing line keeps its position and lower-case spelling and changes just its value. Keys
  // the file lacked are added after the last line of the section, beginning with Screen_x.
  EXPECT_TRUE(text.starts_with(
      "; hand-written\n[Winamp]\nPlugin=vis_zarno.dll\n\n[Zarno]\nkaleidoscope=1\nBeneBrowserWidth=6\n"
      "Tip1005=0\nCustom=kept\nScreen_x=50\n"))
      << text;
  IniStore again(path_);
  // The fallback of -1 is no value that saving writes here, so a missing key cannot pass for a
  // stored one.
  EXPECT_EQ(again.getInt("Zarno", "Kaleidoscope", -1), 1);
  EXPECT_EQ(again.getInt("Zarno", "UseID3Tags", -1), 1);
}

TEST_F(SettingsTest, TheLibraryHooksRunAfterTheKeys) {
  write("[Zarno]\nScreen_x=77\n");
  Settings settings;
  IniStore store(path_);
  std::vector<std::string> calls;
  // The hook reads settings through a reference, so it records x=77 only if the keys were loaded
  // before it ran. The save hook below opens the file anew and finds 88 only if the file was
  // already written.
  loadSettings(settings, store, [&](const std::string& userPath) {
    calls.push_back("load " + userPath + " x=" + std::to_string(settings.windowX));
  });
  settings.windowX = 88;
  saveSettings(settings, store, [&] {
    calls.push_back("save x=" + std::to_string(IniStore(path_).getInt("Zarno", "Screen_x", 0)));
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"load " + root_ + "/zarno.zar x=77", "save x=88"}));
}

TEST_F(SettingsTest, AFileTooLargeToReadIsReportedLeftAloneAndTheLibraryStillSaved) {
  // The readable key comes first and the padding is 2 MiB of comment characters. File and struct
  // both say 0, so the 1 expected after loading shows that the defaults were applied.
  write("[Zarno]\nKaleidoscope=0\n" + std::string(2 * 1024 * 1024, ';'));
  const auto size = fs::file_size(path_);
  std::vector<std::string> messages;
  auto previous = platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
  Settings settings;
  settings.kaleidoscope = 0;
  IniStore store(path_);
  loadSettings(settings, store);
  // Restored before the first assertion, because a failed ASSERT returns at once and would leave a
  // sink installed that refers to the local vector.
  platform::setMessageSink(previous);

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(path_), std::string::npos);
  EXPECT_EQ(settings.kaleidoscope, 1);
  bool librarySaved = false;
  // The store could not read the file, so writing from it would lose the contents. The save
  // reports failure, yet the library callback still has to run.
  EXPECT_FALSE(saveSettings(settings, store, [&] { librarySaved = true; }));
  EXPECT_TRUE(librarySaved);
  EXPECT_EQ(fs::file_size(path_), size);
}

TEST_F(SettingsTest, AWindowWhoseTitleBarWouldBeOffTheScreensMovesTo50) {
  struct Case {
    int x, y;
    int expectedX, expectedY;
  } cases[] = {
      // A 256-pixel-wide window on a 1024 x 768 screen.
      {5000, 100, 50, 100},
      {100, 5000, 100, 50},  // 50, not the default 100
      {1019, 763, 1019, 763},
      {1020, 764, 50, 50},
      {-40, 0, -40, 0},  // partly past the left edge, the title bar still there
      {-251, 10, -251, 10},
      {-252, 10, 50, 10},
      {-40, -1, -40, 50},  // the title bar above the screen
      {-5000, -5000, 50, 50},
      {INT32_MIN, INT32_MAX, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    Settings settings;
    settings.windowX = c.x;
    settings.windowY = c.y;
    // Each axis is corrected on its own. More than 4 pixels must remain: x=1019 leaves 1024 - 1019
    // = 5 and stays, 1020 leaves 4 and moves; on the left, -251 + 256 = 5 stays and -252 moves. At
    // the top, any negative y moves. The extreme integers check that the arithmetic does not wrap.
    keepWindowOnScreen(settings, {0, 0, 1024, 768}, 256);
    EXPECT_EQ(settings.windowX, c.expectedX);
    EXPECT_EQ(settings.windowY, c.expectedY);
  }
  // A second screen left of the first: its part of the desktop counts.
  Settings left;
  left.windowX = -1500;
  left.windowY = 20;
  // Against a desktop starting at 0 this window would end at -1500 + 256 = -1244 and be moved.
  // With the left edge at -1920 it is visible and stays.
  keepWindowOnScreen(left, {-1920, 0, 2944, 1080}, 256);
  EXPECT_EQ(left.windowX, -1500);
}

TEST_F(SettingsTest, SingleKeysAreWrittenAtOnce) {
  IniStore store(path_);
  EXPECT_EQ(getSettingInt(store, "BeneBrowserWidth", 4), 4);
  ASSERT_TRUE(setSettingInt(store, "BeneBrowserWidth", 9));
  // A clean store after the call means that the value is not waiting for a later save; the next
  // line confirms it from disk, with the key in another case.
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(getSettingInt(IniStore(path_), "benebrowserwidth", 4), 9);
}

TEST_F(SettingsTest, BrowserKeysAreClampedAndMissingOnesKeepTheCurrentValues) {
  struct Case {
    const char* stored;  // value of the key in the file; null: no key
    // A pointer to member lets one loop set and check whichever field the row names.
    int BrowserSettings::*field;
    const char* key;
    int current;
    int expected;
  } cases[] = {
      {"0", &BrowserSettings::columns, "BeneBrowserWidth", 4, 1},
      {"50", &BrowserSettings::columns, "BeneBrowserWidth", 4, 20},
      {"7", &BrowserSettings::columns, "BeneBrowserWidth", 4, 7},
      {nullptr, &BrowserSettings::columns, "BeneBrowserWidth", 6, 6},
      {"-3", &BrowserSettings::rows, "BeneBrowserHeight", 4, 1},
      {"21", &BrowserSettings::rows, "BeneBrowserHeight", 4, 20},
      {"5", &BrowserSettings::displayAuthor, "BeneBrowserDisplayAuthor", 0, 1},
      {"0", &BrowserSettings::displayName, "BeneBrowserDisplayName", 1, 0},
      {nullptr, &BrowserSettings::displayDateTime, "BeneBrowserDisplayDateTime", 1, 1},
      {"9", &BrowserSettings::sortKey, "BeneBrowserSortKey", 0, 4},
      {"-1", &BrowserSettings::sortKey, "BeneBrowserSortKey", 2, 0},
      {"0", &BrowserSettings::sortAscending, "BeneBrowserSortAscending", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored != nullptr ? c.stored : "(missing)"));
    write(c.stored != nullptr ? std::string("[Zarno]\n") + c.key + "=" + c.stored + "\n" : "[Zarno]\n");
    BrowserSettings browser;
    // Set before loading, so a row without a stored value shows that the current one survives: 6
    // stays 6. Stored sizes are held to 1 to 20, the sort key to 0 to 4, and a flag of 5 becomes
    // 1.
    browser.*c.field = c.current;
    loadBrowserSettings(browser, IniStore(path_));
    EXPECT_EQ(browser.*c.field, c.expected);
  }

  fs::remove(path_);
  BrowserSettings fresh;
  loadBrowserSettings(fresh, IniStore(path_));
  EXPECT_EQ(fresh, BrowserSettings{}) << "first defaults: 4 x 4, names shown, by name ascending";
  EXPECT_EQ(fresh.columns, 4);
  EXPECT_EQ(fresh.displayName, 1);
  EXPECT_EQ(fresh.sortAscending, 1);

  // The values are positional, so reordering or inserting fields in BrowserSettings changes which
  // field each number reaches.
  const BrowserSettings changed{12, 3, 0, 1, 1, 4, 0};
  IniStore store(path_);
  ASSERT_TRUE(saveBrowserSettings(changed, store));
  BrowserSettings loaded;
  loadBrowserSettings(loaded, IniStore(path_));
  EXPECT_EQ(loaded, changed);
}

TEST_F(SettingsTest, TipsAreTurnedOffOneByOneOrAllTogether) {
  EXPECT_EQ(tipKey(1005), "Tip1005");
  IniStore store(path_);
  EXPECT_TRUE(tipWanted(store, 1005));

  recordTipChoice(store, 1005, 0);
  EXPECT_FALSE(fs::exists(path_)) << "neither box checked writes nothing";
  recordTipChoice(store, 1005, 1);
  EXPECT_FALSE(tipWanted(IniStore(path_), 1005));
  EXPECT_TRUE(tipWanted(IniStore(path_), 1001));

  // The choice is a set of bits: 1 turns off this tip and 2 all tips, so 3 records both keys. Tip
  // 1001 has no key of its own and is now suppressed by NeverShowTips alone.
  recordTipChoice(store, 1423, 3);
  IniStore again(path_);
  EXPECT_EQ(again.getInt("Zarno", "Tip1423", 1), 0);
  EXPECT_EQ(again.getInt("Zarno", "NeverShowTips", 0), 1);
  EXPECT_FALSE(tipWanted(again, 1001));

  // Rewriting the file also removes NeverShowTips, which would otherwise hide tip 29 whatever its
  // own value.
  write("[Zarno]\nTip29=7\n");
  EXPECT_TRUE(tipWanted(IniStore(path_), 29)) << "only 0 turns a tip off";
}

// A settings file that may not be written is never replaced, and the caller and the user learn
// that the save failed; in a directory that takes no new file a writable one is written in
// place. Run as nobody: root may write anything.
TEST_F(SettingsTest, PermissionsDecideWhetherAndHowTheFileIsWritten) {
  test_support::handOver(root_);
  // Each failed check returns its own sentence, so the comparison at the end shows which step
  // broke.
  const std::string answer = test_support::inUnprivilegedChild([this]() -> std::string {
    std::vector<std::string> messages;
    platform::setMessageSink([&](std::string_view text) { messages.emplace_back(text); });
    // The \r\n line ends make the later byte comparison notice a rewrite even if the values stayed
    // the same.
    const std::string original = "[Zarno]\r\nKaleidoscope=0\r\n";
    write(original);
    ::chmod(path_.c_str(), 0444);
    Settings settings = unusual();
    IniStore store(path_);
    if (saveSettings(settings, store)) return "a read-only file was saved";
    if (setSettingInt(store, "Tip7", 0)) return "a single key was saved into a read-only file";
    if (read() != original) return "a read-only file was replaced";
    // Two saves have failed by now, the full one and the single key, but exactly one message is
    // allowed for them.
    if (messages.size() != 1 || messages[0].find(path_) == std::string::npos ||
        messages[0].find("Permission denied") == std::string::npos) {
      return "the failure was not reported once with the file and the reason: " +
             (messages.empty() ? std::string("nothing") : messages[0]);
    }

    ::chmod(path_.c_str(), 0644);
    ::chmod(root_.c_str(), 0555);
    IniStore writable(path_);
    // The result is kept rather than tested at once, so that the directory becomes writable again
    // before any return. With mode 0555 no new file can be created beside the old one, which rules
    // out replacing it by a rename.
    const bool saved = saveSettings(settings, writable);
    ::chmod(root_.c_str(), 0755);
    if (!saved) return "a writable file in a closed directory was not saved in place";
    Settings loaded;
    IniStore reread(path_);
    loadSettings(loaded, reread);
    if (!(loaded == settings)) return "the file saved in place does not read back";
    return "";
  });
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace zarno::settings
