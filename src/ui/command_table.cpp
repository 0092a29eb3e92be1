/*
 * Runs the main window's menu items and keyboard shortcuts through one set of handlers, each
 * called in two passes. In the query pass a handler answers whether the command is available and,
 * for a check item, whether it is on; in the execute pass it does the work on the core or the
 * window. Menu commands are looked up by id and keys by scanning a table in order, and both run
 * the execute pass after a query that answered nonzero. Opening a menu runs queries alone, so a
 * handler must change nothing but its CommandState and the given popup while it is being queried.
 */
#include "ui/command_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QWidget>

#include "codegen/statement_compiler.h"
#include "library/clipboard_text.h"
#include "library/song_associations.h"
#include "platform/message_sink.h"
#include "render/bene_listing.h"
#include "net/master_link.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_helpers.h"
#include "ui/help_file.h"
#include "ui/recording_dialogs.h"
#include "ui/surface_image.h"
#include "ui/tips.h"
#include "ui/virtual_keys.h"
#include "ui/window_control.h"
#include "platform/confirmation.h"
#include "visual/visual_core.h"

namespace zarno::ui {
namespace {

using C = Commands;

// Shown by associateSong when the core reports that it could not associate a song.
constexpr const char* kNoSongMessage =
    "There is no current song to associate the bene with: play a song (give it on the command line, or play it in "
    "your media player), then choose this again.";

// Lookup is by id, so the order of the rows carries no meaning. Two kinds of command have no row
// here: applying the input window's text, which runMenuCommand handles itself, and the association
// items, whose ids form a range that find answers for.
constexpr std::array kCommandTable = {
    CommandEntry{command::kSaveBene, &C::saveBene},
    CommandEntry{command::kMailBene, &C::mailBene},
    CommandEntry{command::kOpenSourceImage, &C::openSourceImage},
    CommandEntry{command::kRandomSourceImage, &C::randomSourceImage},
    CommandEntry{command::kSaveImage, &C::saveImage},
    CommandEntry{command::kSaveAnimation, &C::saveAnimation},
    CommandEntry{command::kAssociateSong, &C::associateSong},
    CommandEntry{command::kDisassemble, &C::disassemble},
    CommandEntry{command::kExit, &C::exit},
    CommandEntry{command::kUndo, &C::undo},
    CommandEntry{command::kCopy, &C::copy},
    CommandEntry{command::kPaste, &C::paste},
    CommandEntry{command::kShowBrowser, &C::showBrowser},
    CommandEntry{command::kShowInputWindow, &C::showInputWindow},
    CommandEntry{command::kIncreaseScale, &C::increaseScale},
    CommandEntry{command::kDecreaseScale, &C::decreaseScale},
    CommandEntry{command::kStretch, &C::stretch},
    CommandEntry{command::kKaleidoscope, &C::kaleidoscope},
    CommandEntry{command::kMaximize, &C::maximize},
    CommandEntry{command::kMenuBar, &C::menuBar},
    CommandEntry{command::kFrameRate, &C::frameRate},
    CommandEntry{command::kFullScreen, &C::fullScreen},
    CommandEntry{command::kDirectDrawSettings, &C::directDrawSettings},
    CommandEntry{command::kBreedMode, &C::breedMode},
    CommandEntry{command::kAnimateAll, &C::animateAll},
    CommandEntry{command::kAutoMutateSettings, &C::autoMutateSettings},
    CommandEntry{command::kRateLow, &C::rateLow},
    CommandEntry{command::kRateNormal, &C::rateNormal},
    CommandEntry{command::kRateHigh, &C::rateHigh},
    CommandEntry{command::kImageSettings, &C::imageSettings},
    CommandEntry{command::kMasterSlaveSetup, &C::masterSlaveSetup},
    CommandEntry{command::kSendToSlave, &C::sendToSlave},
    CommandEntry{command::kForceThreads, &C::forceThreads},
    CommandEntry{command::kCommonSubexpressions, &C::commonSubexpressions},
    CommandEntry{command::kHelp, &C::help},
    CommandEntry{command::kAbout, &C::about},
};

// Every item of the menu has a handler, and no id has two.
constexpr bool everyMenuItemHasOneHandler() {
  // The check runs from the menu to the table, so a row whose id is on no menu is not looked at.
  // Separators and popups carry no command and are skipped.
  for (const MenuItem& item : kMainMenu) {
    if (item.kind != MenuItemKind::Item) continue;
    // A count instead of a flag catches both mistakes: 0 means the item has no handler, 2 means a
    // second row that find would never reach, as it stops at the first match.
    int found = 0;
    for (const CommandEntry& entry : kCommandTable) found += entry.id == item.id ? 1 : 0;
    if (found != 1) return false;
  }
  return true;
}
static_assert(everyMenuItemHasOneHandler());
// Pins the number of rows, so adding or dropping a command has to change this number as well.
static_assert(kCommandTable.size() == 36);

// Short names for the key table's first column. The column matters where one key has two meanings:
// Return with Ctrl held sends to the slave, Return without it goes to the next saved bene. Rows
// marked kEither ignore Ctrl, so Ctrl+C and a plain C both copy.
constexpr auto kEither = CtrlCondition::Either;
constexpr auto kUp = CtrlCondition::Up;
constexpr auto kDown = CtrlCondition::Down;

// Scanned in order; a disabled match goes on to the next row.
constexpr std::array kKeyTable = {
    KeyEntry{kEither, vk::letter('F'), &C::showInputWindow},
    KeyEntry{kEither, vk::letter('S'), &C::saveBene},
    KeyEntry{kEither, vk::letter('O'), &C::showBrowser},
    KeyEntry{kEither, vk::letter('I'), &C::openSourceImage},
    KeyEntry{kEither, vk::letter('R'), &C::randomSourceImage},
    KeyEntry{kEither, vk::letter('C'), &C::copy},
    KeyEntry{kEither, vk::letter('V'), &C::paste},
    KeyEntry{kEither, vk::letter('Z'), &C::undo},
    KeyEntry{kEither, vk::letter('A'), &C::animateAll},
    KeyEntry{kEither, vk::letter('U'), &C::maximize},
    KeyEntry{kEither, vk::letter('B'), &C::breedMode},
    KeyEntry{kEither, vk::letter('M'), &C::menuBar},
    KeyEntry{kEither, vk::letter('W'), &C::stretch},
    KeyEntry{kEither, vk::letter('K'), &C::kaleidoscope},
    KeyEntry{kEither, vk::letter('1'), &C::frameRate},
    KeyEntry{kEither, vk::letter('2'), &C::forceThreads},
    KeyEntry{kEither, vk::letter('3'), &C::commonSubexpressions},
    KeyEntry{kEither, vk::letter('D'), &C::fullScreen},
    KeyEntry{kEither, vk::kLeftBracket, &C::previousImage},
    KeyEntry{kEither, vk::kRightBracket, &C::nextImage},
    KeyEntry{kEither, vk::kComma, &C::hostPreviousTrack},
    KeyEntry{kEither, vk::kPeriod, &C::hostNextTrack},
    KeyEntry{kEither, vk::kSlash, &C::hostPause},
    KeyEntry{kUp, vk::kUp, &C::hostVolumeUp},
    KeyEntry{kUp, vk::kDown, &C::hostVolumeDown},
    KeyEntry{kUp, vk::kLeft, &C::decreaseScale},
    KeyEntry{kUp, vk::kRight, &C::increaseScale},
    KeyEntry{kUp, vk::kF1, &C::help},
    KeyEntry{kUp, vk::kSpace, &C::spaceMutate},
    KeyEntry{kDown, vk::kReturn, &C::sendToSlave},
    KeyEntry{kUp, vk::kBack, &C::undo},
    KeyEntry{kUp, vk::kReturn, &C::enterNextBene},
    KeyEntry{kUp, vk::kEscape, &C::escape},
};
static_assert(kKeyTable.size() == 33);

// Both ends belong to the range, so 10000 to 11000 gives room for 1001 songs.
bool isAssociationItem(int id) { return id >= command::kFirstAssociation && id <= command::kLastAssociation; }

// A check item's query answer.
int checkItem(CommandState& s, bool checked) {
  // Writes 1 or 0 and never -1, the value updatePopup takes to mean that the item has no check
  // mark. The returned 1 is a separate answer: the item is enabled whether or not it is checked.
  s.checked = checked ? 1 : 0;
  return 1;
}

}  // namespace

Commands::Commands(visual::VisualCore& core, WindowControl& window) : core_(core), window_(window) {}

// Both spans look into constexpr arrays of static storage, so they stay valid for the whole run.
std::span<const CommandEntry> Commands::commandTable() { return kCommandTable; }
std::span<const KeyEntry> Commands::keyTable() { return kKeyTable; }

// Returns null for an id without a handler, which the callers treat as nothing to do. The id 0
// that updatePopup uses for an action without data ends there too.
const CommandEntry* Commands::find(int id) {
  // One entry serves the whole association range and is static because its address is returned.
  // Its own id stays 10000 whichever item was asked for, so the caller has to pass the real id on
  // in CommandState::param.
  static constexpr CommandEntry kAssociation{command::kFirstAssociation, &C::association};
  if (isAssociationItem(id)) return &kAssociation;
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void Commands::runMenuCommand(int id) {
  // This id comes from the input window and has no table row, so it is caught before the lookup,
  // which would return null and drop it.
  if (id == command::kApplyInputText) {
    window_.applyInputWindow();
    return;
  }
  const CommandEntry* entry = find(id);
  if (entry == nullptr) return;
  CommandState query;
  query.param = id;
  // A command that answers 0 stops here, without a tip and without being run, even if its menu
  // item was still enabled when chosen.
  if (!(this->*entry->handler)(query)) return;
  // Turning a checked item off shows no tip.
  if (query.checked != 1) showTip(window_.dialogs(), id, core().settingsFilePath());
  // A fresh state keeps the query's answers out of the execute pass. The id goes along again
  // because association works out the song from it.
  CommandState execute;
  execute.mode = CommandState::kExecute;
  execute.param = id;
  (this->*entry->handler)(execute);
}

// Returns true once a handler has been run, false when no row matches or each matching row is
// disabled. Unlike runMenuCommand it shows no tip and leaves param unset, so a handler that
// depends on param cannot be bound to a key.
bool Commands::handleKey(int virtualKey, bool ctrl) {
  if (virtualKey == 0) return false;
  const CtrlCondition held = ctrl ? CtrlCondition::Down : CtrlCondition::Up;
  for (const KeyEntry& key : kKeyTable) {
    // A row is passed over when the key differs, or when its Ctrl condition is neither the held
    // state nor Either. With Ctrl held, the row for Up asks for kUp and is skipped, so Ctrl+Up
    // changes no volume.
    if (key.virtualKey != virtualKey || (key.ctrl != held && key.ctrl != CtrlCondition::Either)) continue;
    CommandState query;
    // Ctrl+Return shows the effect: while the master link is off, sendToSlave answers 0, the scan
    // goes on, the later Return row wants Ctrl up, and the key ends as unhandled.
    if (!(this->*key.handler)(query)) continue;
    CommandState execute;
    execute.mode = CommandState::kExecute;
    (this->*key.handler)(execute);
    return true;
  }
  return false;
}

void Commands::updateMenu(QMenu* popup) { updatePopup(popup); }

// Brings the items of a popup and its submenus up to date by querying their handlers, and takes
// out those that ask to be removed.
void Commands::updatePopup(QMenu* popup) {
  if (popup == nullptr) return;
  // The size is read again on each round and the position advances inside the body, because a
  // handler may add or remove actions while the loop runs. Songs that associateSong appends behind
  // its own item are therefore visited in this same pass.
  for (int position = 0; position < popup->actions().size();) {
    QAction* action = popup->actions().at(position);
    if (QMenu* submenu = action->menu()) updatePopup(submenu);
    const int id = action->data().isValid() ? action->data().toInt() : 0;
    const CommandEntry* entry = action->isSeparator() || action->menu() != nullptr ? nullptr : find(id);
    if (entry == nullptr) {
      ++position;
      continue;
    }
    // The first query carries the popup, which lets a handler rebuild the items around its own.
    // associateSong uses this; a query without a menu leaves the popup as it is.
    CommandState rebuild;
    rebuild.menu = popup;
    rebuild.param = id;
    (this->*entry->handler)(rebuild);
    // The second query has no menu, so the popup is not rebuilt twice, and it is asked after the
    // rebuild so that the answers describe the finished popup.
    CommandState state;
    const bool enabled = (this->*entry->handler)(state) != 0;
    action->setEnabled(enabled);
    // An action whose handler left checked at -1 keeps whatever checkable state it had.
    if (state.checked != -1) {
      action->setCheckable(true);
      action->setChecked(state.checked == 1);
    }
    if (rebuild.removeItem) {
      // removeAction merely detaches the action from the popup. deleteLater frees it once control
      // is back in the event loop, not while this menu is still being worked through.
      popup->removeAction(action);
      action->deleteLater();
      continue;  // the same position now holds the next item
    }
    ++position;
  }
}

// Called by handlers in their execute pass, mostly before a dialog or another window opens. It
// must stay out of the query pass, or merely opening a menu would end full screen.
void Commands::leaveFullScreen() {
  if (window_.fullScreen()) window_.setFullScreen(false);
}

// --- File

int Commands::saveBene(CommandState& s) {
  // The item stays enabled without a live bene; the test for one comes in the execute pass, where
  // the command then quietly does nothing.
  if (s.mode == CommandState::kQuery) return 1;
  if (!core().live()) return 1;
  leaveFullScreen();
  // The ui:: prefix is needed: inside this class the plain name finds the member function. The
  // library, the browser and the title are brought up to date only when the save reports success.
  if (ui::saveBene(core_, window_.dialogs())) {
    core().libraryChanged();
    window_.refreshBeneBrowser();
    core().updateTitle();
  }
  return 1;
}

int Commands::mailBene(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  if (!core().live()) return 1;
  leaveFullScreen();
  mailLiveBene(core_, window_.dialogs());
  return 1;
}

int Commands::openSourceImage(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  static constexpr FileFilter kSourceFilters[] = {{"JPEGs and Bitmaps", "*.BMP *.JPG *.JPEG"}, {"All Files", "*"}};
  if (const std::optional<QString> path = window_.dialogs().chooseFile("Source Image", kSourceFilters, "bmp", FileChooserMode::Open)) {
    core().openSourceImage(path->toStdString());
  }
  return 1;
}

int Commands::randomSourceImage(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  core().loadRandomSourceImage();
  return 1;
}

int Commands::saveImage(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  ui::saveImage(core_, window_.dialogs());
  return 1;
}

int Commands::saveAnimation(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  // A second recording is not started while one is running, and without a live bene there is
  // nothing to record. The dialog is not opened in either case.
  if (core().recording() || !core().live()) return 1;
  int frames = core().animationFrames();
  int fps = core().animationFps();
  const std::optional<RecordingRequest> request = chooseRecording(window_.dialogs(), frames, fps);
  // The format is stored before the request is looked at, so the frame count and rate as they
  // stand after the dialog are kept even when no recording was asked for.
  core().setAnimationFormat(frames, fps);
  if (request) core().startRecording(request->path.toStdString(), request->type, request->encoder);
  return 1;
}

int Commands::associateSong(CommandState& s) {
  if (s.mode == CommandState::kQuery) {
    // Only updatePopup's first query sets a menu. The queries from runMenuCommand, and the second
    // one from updatePopup, skip to the plain answer below.
    if (s.menu != nullptr) {
      // Rebuilt on every opening: everything after this item goes, then the live bene's songs.
      QList<QAction*> actions = s.menu->actions();
      // Starts at 1 because this item is expected to be the first action of its popup; in any
      // later place it would be removed with the rest. The list is a copy, so taking actions out
      // of the menu does not shift the index.
      for (qsizetype i = 1; i < actions.size(); ++i) {
        s.menu->removeAction(actions[i]);
        actions[i]->deleteLater();
      }
      const std::vector<std::string> songs = core().liveSongs();
      if (!songs.empty()) s.menu->addSeparator();
      // The id encodes the song's place in the list: the third song has i = 2 and gets 10002, from
      // which association gets 2 back. Songs past id 11000 are left out, as find would not
      // recognise their ids.
      for (size_t i = 0; i < songs.size() && command::kFirstAssociation + static_cast<int>(i) <= command::kLastAssociation; ++i) {
        QAction* item = s.menu->addAction(QString::fromStdString(songs[i]));
        item->setData(command::kFirstAssociation + static_cast<int>(i));
        item->setCheckable(true);
        item->setChecked(true);
      }
    }
    // Without playlist support in the host the item is disabled, though the songs already
    // associated are still listed below it.
    return core().hostSupportsPlaylist();
  }
  if (!core().associateCurrentSong()) platform::showMessage(kNoSongMessage);
  return 1;
}

int Commands::association(CommandState& s) {
  if (s.mode == CommandState::kQuery) {
    // Listed songs are associated by definition, so the mark is constant. It also means that
    // runMenuCommand shows no tip for these items.
    s.checked = 1;
    return 1;
  }
  // The list is fetched anew, not remembered from the menu, so the position relies on the core
  // giving the songs in the same order. If the list has become shorter, the bounds test below
  // turns an outdated position into no action.
  const std::vector<std::string> songs = core().liveSongs();
  const auto position = static_cast<size_t>(s.param - command::kFirstAssociation);
  // Asked before the core is told: nothing modal runs under its lock.
  if (s.param >= command::kFirstAssociation && position < songs.size() &&
      platform::askYesNo(library::deleteAssociationQuestion(songs[position]), kMessageTitle)) {
    // Passes the song itself instead of its position, so the choice does not depend on the list
    // staying unchanged while the question was open.
    core().removeLiveSong(songs[position]);
  }
  return 1;
}

int Commands::disassemble(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  core().disassemble();
  return 1;
}

int Commands::exit(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  window_.requestExit();
  return 1;
}

// --- Edit

int Commands::undo(CommandState& s) {
  // With nothing to undo the menu item is greyed, and Z and Backspace count as unhandled, since
  // handleKey passes over a disabled row.
  if (s.mode == CommandState::kQuery) return core().undoCount() != 0;
  core().undo();
  return 1;
}

int Commands::copy(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  // Returning here leaves the clipboard's present content alone when there is no live bene.
  if (!core().live()) return 1;
  auto data = std::make_unique<QMimeData>();
  surface::ImageSurface shown;
  // A picture that cannot be copied gives a null image, and the clipboard then gets the text
  // alone.
  const QImage picture = core().copyLivePicture(shown) ? surfaceImage(shown) : QImage();
  if (!picture.isNull()) data->setImageData(picture);
  const std::string text = core().liveText("\n");
  data->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  // The clipboard takes ownership of the data, hence release().
  QApplication::clipboard()->setMimeData(data.release());
  return 1;
}

int Commands::paste(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasText()) return 1;
  // Copy builds its text from Latin-1 bytes and this turns it back, so a copied bene returns byte
  // for byte. Characters outside Latin-1 do not survive the conversion.
  const QByteArray bytes = data->text().toLatin1();
  const std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
  // Copy writes a statement a line; a text broken by a mail program is read as one piece, the
  // loader joining what the breaks cut. The message, when neither compiles, is the one of the
  // text's lines as statements.
  const std::string statements = library::linesAsStatements(text);
  // The && stops at the first reading that is accepted, so the text taken line by line wins when
  // both would do. Only after both have failed is the first reading tried once more, with true as
  // the last argument, to bring up its message.
  if (!core().setBene(statements, "Clipboard", false) && !core().setBene(text, "Clipboard", false)) {
    core().setBene(statements, "Clipboard", true);
  }
  return 1;
}

// --- View

int Commands::showBrowser(CommandState& s) {
  if (s.mode == CommandState::kQuery) return window_.hasBeneBrowser();
  leaveFullScreen();
  window_.showBeneBrowser();
  return 1;
}

int Commands::showInputWindow(CommandState& s) {
  if (s.mode == CommandState::kQuery) return window_.hasInputWindow();
  window_.showInputWindow();
  return 1;
}

// The query answers 1 at any scale, so the item is never greyed; no limit is tested here.
int Commands::increaseScale(CommandState& s) {
  if (s.mode == CommandState::kExecute) core().changeScale(true);
  return 1;
}

int Commands::decreaseScale(CommandState& s) {
  if (s.mode == CommandState::kExecute) core().changeScale(false);
  return 1;
}

// Shared by the items that switch one integer flag of the settings; the member pointer says which.
// The query reads the flag, the execute pass flips it through the core's changeSettings.
int Commands::settingItem(CommandState& s, int settings::Settings::*flag) {
  if (s.mode == CommandState::kQuery) return checkItem(s, core().settings().*flag != 0);
  // The flag is read and flipped inside the change function, not captured beforehand. Since !
  // yields 0 or 1, any nonzero value becomes 0 and the next switch makes it 1.
  core().changeSettings([flag](settings::Settings& settings) { settings.*flag = !(settings.*flag); });
  return 1;
}

int Commands::stretch(CommandState& s) {
  settingItem(s, &settings::Settings::stretchToWindow);
  // settingItem handles both passes, so the mode is tested again here: clearing during a query
  // would wipe the picture each time the menu opens.
  if (s.mode == CommandState::kExecute) window_.clearWindow();
  return 1;
}

int Commands::kaleidoscope(CommandState& s) {
  settingItem(s, &settings::Settings::kaleidoscope);
  if (s.mode == CommandState::kExecute) window_.clearWindow();
  return 1;
}

int Commands::maximize(CommandState& s) {
  const bool maximized = window_.maximized();
  if (s.mode == CommandState::kQuery) return checkItem(s, maximized);
  window_.setMaximized(!maximized);
  return 1;
}

int Commands::menuBar(CommandState& s) {
  if (s.mode == CommandState::kQuery) return checkItem(s, window_.menuBarShown());
  window_.showMenuBar(!window_.menuBarShown());
  return 1;
}

// The frame counter starts afresh with the change (VisualCore::changeSettings).
int Commands::frameRate(CommandState& s) { return settingItem(s, &settings::Settings::displayFrameRate); }

int Commands::fullScreen(CommandState& s) {
  if (s.mode == CommandState::kQuery) return checkItem(s, window_.fullScreen());
  if (window_.fullScreen()) {
    window_.setFullScreen(false);
  } else {
    // Shown before the switch, so the tip comes while the window is still an ordinary one. Being
    // in the handler, it also appears for the D key, which bypasses the tips of runMenuCommand.
    // Leaving full screen shows none.
    showTip(window_.dialogs(), kFullScreenTip, core().settingsFilePath());
    window_.setFullScreen(true);
  }
  return 1;
}

int Commands::directDrawSettings(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  setUpDirectDraw(core_, window_);
  return 1;
}

// --- Options

int Commands::breedMode(CommandState& s) {
  if (s.mode == CommandState::kQuery) return checkItem(s, core().breedMode());
  core().setBreedMode(!core().breedMode());
  return 1;
}

int Commands::animateAll(CommandState& s) { return settingItem(s, &settings::Settings::animateAll); }

int Commands::autoMutateSettings(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  setUpAutoMutate(core_, window_.dialogs());
  // Comes after the dialog so that the timers start with the settings it leaves behind. The
  // dialog's outcome is not looked at, so they restart in any case.
  core().restartTimers();
  return 1;
}

// The three rates act like radio buttons: an item is checked when the stored rate equals its own
// number, and choosing the checked one again stores the same value. A stored rate outside 1 to 3
// leaves all three unchecked.
int Commands::mutationRateItem(CommandState& s, int rate) {
  if (s.mode == CommandState::kQuery) return checkItem(s, core().settings().mutationRate == rate);
  core().changeSettings([rate](settings::Settings& settings) { settings.mutationRate = rate; });
  return 1;
}

int Commands::rateLow(CommandState& s) { return mutationRateItem(s, 1); }
int Commands::rateNormal(CommandState& s) { return mutationRateItem(s, 2); }
int Commands::rateHigh(CommandState& s) { return mutationRateItem(s, 3); }

int Commands::imageSettings(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  setUpImages(core_, window_);
  return 1;
}

int Commands::masterSlaveSetup(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  setUpMasterSlave(core_, window_.dialogs());
  return 1;
}

int Commands::sendToSlave(CommandState& s) {
  const bool master = core().masterLink().enabled();
  if (s.mode == CommandState::kQuery) return master;
  // The link is tested again because it is read anew in each pass and the execute pass does not
  // rely on the earlier query.
  if (master && core().live()) ui::sendToSlave(core_);
  return 1;
}

int Commands::forceThreads(CommandState& s) {
  if (s.mode == CommandState::kQuery) {
    // Asking for removal on each query keeps the item out of an opened menu, while the command
    // itself still works through its key, 2. commonSubexpressions does the same with 3.
    s.removeItem = 1;
    return checkItem(s, core().forceThreads());
  }
  core().setForceThreads(!core().forceThreads());
  return 1;
}

int Commands::commonSubexpressions(CommandState& s) {
  if (s.mode == CommandState::kQuery) {
    s.removeItem = 1;
    return checkItem(s, codegen::commonSubexpressions.load());
  }
  // The flag belongs to the code generator, not to the settings, and must be switched before the
  // bene is compiled again below.
  codegen::commonSubexpressions.store(!codegen::commonSubexpressions.load());
  // Compiles the live bene again with the new setting.
  core().mutate();
  // Has to follow the mutation directly: it takes that one step back, so the user ends up with the
  // same bene.
  core().undo();
  return 1;
}

// --- Help

int Commands::help(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  openHelpFile(window_.dialogs(), window_.pluginDirectory());
  return 1;
}

int Commands::about(CommandState& s) {
  if (s.mode == CommandState::kQuery) return 1;
  leaveFullScreen();
  showAbout(core_, window_.dialogs());
  return 1;
}

// --- Keys only

int Commands::previousImage(CommandState& s) {
  if (s.mode == CommandState::kExecute) core().stepSourceImage(-1);
  return 1;
}

int Commands::nextImage(CommandState& s) {
  if (s.mode == CommandState::kExecute) core().stepSourceImage(1);
  return 1;
}

// Common body of the five host keys. The query answers 1 without asking whether the host can carry
// out the command, so these keys always count as handled.
int Commands::hostCommand(CommandState& s, int id) {
  if (s.mode == CommandState::kExecute) core().sendHostCommand(id);
  return 1;
}

int Commands::hostPreviousTrack(CommandState& s) { return hostCommand(s, command::kHostPreviousTrack); }
int Commands::hostNextTrack(CommandState& s) { return hostCommand(s, command::kHostNextTrack); }
int Commands::hostPause(CommandState& s) { return hostCommand(s, command::kHostPause); }
int Commands::hostVolumeUp(CommandState& s) { return hostCommand(s, command::kHostVolumeUp); }
int Commands::hostVolumeDown(CommandState& s) { return hostCommand(s, command::kHostVolumeDown); }

int Commands::spaceMutate(CommandState& s) {
  if (s.mode == CommandState::kExecute) {
    // The timers are restarted before the change, as in enterNextBene; the undo and paste handlers
    // leave them running.
    core().restartTimers();
    core().mutate();
  }
  return 1;
}

int Commands::enterNextBene(CommandState& s) {
  if (s.mode == CommandState::kExecute) {
    core().restartTimers();
    core().nextSavedBene();
  }
  return 1;
}

// The query answers 1 outside full screen too, so a plain Escape is reported as handled even when
// there is nothing to leave.
int Commands::escape(CommandState& s) {
  if (s.mode == CommandState::kExecute) leaveFullScreen();
  return 1;
}

}  // namespace zarno::ui
