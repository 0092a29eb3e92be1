// The command table, the key table and the menu bar, driven as a user drives them: keys through
// the visualiser's key handler, popups opened, menu items chosen.
#include "ui/command_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTimer>

#include "fake_host.h"
#include "library/library_files.h"
#include "platform/message_sink.h"
#include "shell/tool_windows.h"
#include "ui/browser_menu.h"
#include "ui/menu_bar.h"
#include "ui/tips.h"
#include "ui/virtual_keys.h"

namespace zarno::shell {
namespace {

using testing::BoundVisualizer;
using ui::Commands;
namespace vk = ui::vk;

std::string text(Visualizer& v) { return testing::liveText(v.core()); }

QMenu* popupNamed(QMenuBar& bar, const QString& label) {
  for (QAction* action : bar.actions()) {
    if (action->menu() != nullptr && action->text() == label) return action->menu();
  }
  return nullptr;
}

QMenu* submenuNamed(QMenu& menu, const QString& label) {
  for (QAction* action : menu.actions()) {
    if (action->menu() != nullptr && action->text() == label) return action->menu();
  }
  return nullptr;
}

std::vector<int> idsOf(const QMenu& menu) {
  std::vector<int> ids;
  for (const QAction* action : menu.actions()) ids.push_back(action->isSeparator() ? -1 : action->data().toInt());
  return ids;
}

// Runs `act` and answers the modal dialog it opens (a tip) by closing it; the tip's text.
// The timer lives no longer than the call: when no dialog opens, it must not fire into the next
// test's dialog.
std::string closeTheTipOf(const std::function<void()>& act) {
  std::string seen;
  QTimer closer;
  closer.setSingleShot(true);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* box = modal->findChild<QPlainTextEdit*>()) seen = box->toPlainText().toStdString();
      modal->close();
    }
  });
  closer.start(50);
  act();
  QApplication::processEvents();
  return seen;
}

// Runs `act` and answers the question box it opens with `button`; the question's text.
std::string answerTheQuestionOf(const std::function<void()>& act, QMessageBox::StandardButton button) {
  std::string asked;
  QTimer answerer;
  answerer.setSingleShot(true);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = box->text().toStdString();
      box->button(button)->click();
    }
  });
  answerer.start(50);
  act();
  QApplication::processEvents();
  return asked;
}

TEST(CommandsTest, KeysScanTheTableAndADisabledMatchGoesOn) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.core().setBene("x*y", "first", false));
  Commands& commands = *v.commands();

  // Ctrl-Enter outside master mode: the send row is disabled and no other Enter row takes Ctrl.
  EXPECT_FALSE(commands.handleKey(vk::kReturn, true));
  // Ctrl-Z with an empty history does nothing; Backspace is the same undo.
  ASSERT_EQ(v.core().undoCount(), 0u) << "the first bene pushes nothing";
  EXPECT_FALSE(commands.handleKey(vk::letter('Z'), true));
  EXPECT_FALSE(commands.handleKey(vk::kBack, false));

  // The "any" rows answer a plain letter as well as the Ctrl combination.
  const int kaleidoscope = v.core().settings().kaleidoscope;
  EXPECT_TRUE(commands.handleKey(vk::letter('K'), false));
  EXPECT_NE(v.core().settings().kaleidoscope, kaleidoscope);
  EXPECT_TRUE(commands.handleKey(vk::letter('K'), true));
  EXPECT_EQ(v.core().settings().kaleidoscope, kaleidoscope);

  // Space mutates, and undo brings the bene back.
  const std::string before = text(v);
  for (int i = 0; i < 20 && text(v) == before; ++i) EXPECT_TRUE(commands.handleKey(vk::kSpace, false));
  EXPECT_NE(text(v), before);
  EXPECT_TRUE(commands.handleKey(vk::kBack, false));
  EXPECT_EQ(text(v), before);

  // Up is the host's volume, not the scale; with Ctrl it matches nothing.
  const int32_t zoom = v.core().scale().zoom;
  EXPECT_TRUE(commands.handleKey(vk::kUp, false));
  EXPECT_EQ(v.core().scale().zoom, zoom);
  ASSERT_EQ(b.host.count(ZARNO_WM_COMMAND), 1);
  EXPECT_EQ(b.host.sent.back().wParam, static_cast<uintptr_t>(ZARNO_COMMAND_VOLUME_UP));
  EXPECT_FALSE(commands.handleKey(vk::kUp, true));
  // Keys the table does not name are left to the window.
  EXPECT_FALSE(commands.handleKey(ui::virtualKeyOf(Qt::Key_Q), false));
}

TEST(CommandsTest, QtKeysBecomeTheTablesVirtualKeys) {
  struct Case {
    int qtKey;
    int virtualKey;
  };
  const Case cases[] = {
      {Qt::Key_S, 'S'},           {Qt::Key_1, '1'},        {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BracketRight, 0xDD},
      {Qt::Key_Comma, 0xBC},      {Qt::Key_Period, 0xBE},  {Qt::Key_Slash, 0xBF},       {Qt::Key_Up, 0x26},
      {Qt::Key_Enter, 0x0D},      {Qt::Key_Return, 0x0D},  {Qt::Key_Backspace, 0x08},   {Qt::Key_Escape, 0x1B},
      {Qt::Key_F1, 0x70},         {Qt::Key_Space, 0x20},   {Qt::Key_F2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::virtualKeyOf(c.qtKey), c.virtualKey) << std::hex << c.qtKey;
}

TEST(CommandsTest, TheMenuBarFollowsTheMenuTableAndTheHandlersAnswers) {
  BoundVisualizer b(0x2006);  // a host that answers playlist questions
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.core().setBene("x", "songful", false));
  QMenuBar bar;
  ui::buildMainMenu(bar, *v.commands());
  std::vector<QString> popups;
  for (QAction* action : bar.actions()) popups.push_back(action->text());
  EXPECT_EQ(popups, (std::vector<QString>{"&File", "&Edit", "&View", "&Options", "&Help"}));

  QMenu* file = popupNamed(bar, "&File");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->actions().at(0)->text(), "&Save Bene...\tCtrl-S");
  EXPECT_EQ(file->actions().at(0)->data().toInt(), ui::command::kSaveBene);

  // Undo is grey with an empty history.
  ASSERT_EQ(v.core().undoCount(), 0u);
  QMenu* edit = popupNamed(bar, "&Edit");
  Q_EMIT edit->aboutToShow();
  EXPECT_FALSE(edit->actions().at(0)->isEnabled());

  // The association items are rebuilt on every opening, never doubled.
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  for (const char* song : {"/music/a.ogg", "/music/b.flac"}) {
    b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(song);
    ASSERT_TRUE(v.core().associateCurrentSong());
  }
  QMenu* songs = submenuNamed(*file, "So&ng Associations...");
  ASSERT_NE(songs, nullptr);
  for (int opening = 0; opening < 2; ++opening) {
    Q_EMIT file->aboutToShow();
    EXPECT_EQ(idsOf(*songs), (std::vector<int>{ui::command::kAssociateSong, -1, 10000, 10001}));
    EXPECT_TRUE(songs->actions().at(2)->isChecked());
    EXPECT_EQ(songs->actions().at(3)->text(), "/music/b.flac");
  }

  // Options loses its two engine switches the first time it opens; their keys still work.
  QMenu* options = popupNamed(bar, "&Options");
  const auto hasItem = [&](int id) {
    const std::vector<int> ids = idsOf(*options);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_TRUE(hasItem(ui::command::kForceThreads));
  Q_EMIT options->aboutToShow();
  EXPECT_FALSE(hasItem(ui::command::kForceThreads));
  EXPECT_FALSE(hasItem(ui::command::kCommonSubexpressions));
  const bool forced = v.core().forceThreads();
  EXPECT_TRUE(v.commands()->handleKey(vk::letter('2'), true));
  EXPECT_NE(v.core().forceThreads(), forced);
  EXPECT_TRUE(v.commands()->handleKey(vk::letter('2'), true));

  // Check marks come from the handlers: mutation rate normal by default.
  QMenu* rate = submenuNamed(*options, "Mutation &Rate");
  ASSERT_NE(rate, nullptr);
  Q_EMIT options->aboutToShow();
  EXPECT_FALSE(rate->actions().at(0)->isChecked());
  EXPECT_TRUE(rate->actions().at(1)->isChecked());
}

TEST(CommandsTest, BreedModeFromTheMenuShowsItsTipFirstButNotWhenTurnedOff) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.core().setBene("x+y", "parent", false));
  const std::string tip = closeTheTipOf([&] { v.commands()->runMenuCommand(ui::command::kBreedMode); });
  EXPECT_EQ(tip, std::string(ui::tipText(ui::command::kBreedMode)));
  EXPECT_TRUE(v.core().breedMode());
  const std::string none = closeTheTipOf([&] { v.commands()->runMenuCommand(ui::command::kBreedMode); });
  EXPECT_EQ(none, "");
  EXPECT_FALSE(v.core().breedMode());
}

// The browser's context menu asks for the tip of the chosen item through the visualiser, which
// shows it until the user turns it off.
TEST(CommandsTest, TheToolWindowsShowTheTipsOfTheMenu) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.core().setBene("x+y", "live", false));
  shell::ToolWindowLink link(v);
  EXPECT_EQ(closeTheTipOf([&] { link.showTip(ui::browser_menu::kAssociate); }), std::string(ui::tipText(ui::browser_menu::kAssociate)));
  EXPECT_EQ(closeTheTipOf([&] { link.showTip(ui::browser_menu::kSelect); }), "");  // an id without a tip
}

// The click reaches the core in frame coordinates: a child's cell picks that child.
TEST(CommandsTest, BreedModeRingsTheParentWithTwelveChildrenAndAClickPicksOne) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  visual::VisualCore& core = v.core();
  ASSERT_TRUE(core.setBene("sin(x)+cos(y)+t", "parent", false));
  core.setBreedMode(true);
  ASSERT_TRUE(core.breedMode());
  const int32_t w = core.live()->size.width;
  const int32_t h = core.live()->size.height;
  EXPECT_EQ(core.breedParentRect(), (visual::Rect{w / 2, h / 2, w / 2 + w, h / 2 + h}));
  // Children are a quarter of the size and their cells twice theirs: a 4 × 4 grid of w/2 × h/2.
  struct Cell {
    int index, column, row;
  };
  for (const Cell c : {Cell{0, 0, 0}, Cell{3, 3, 0}, Cell{4, 0, 1}, Cell{5, 3, 1}, Cell{8, 0, 3}, Cell{11, 3, 3}}) {
    const visual::Rect cell = core.cellRect(c.index);
    ASSERT_FALSE(cell.empty()) << c.index;
    EXPECT_EQ(cell, visual::Rect::at({c.column * (w / 2), c.row * (h / 2)}, {w / 2, h / 2})) << c.index;
    EXPECT_EQ(core.cellAt(cell.centre()), c.index);
  }
  EXPECT_EQ(core.cellAt({w, h}), -1);  // the parent's middle

  const std::string parentText = text(v);
  const visual::Rect cell = core.cellRect(5);
  ASSERT_FALSE(cell.empty());
  const std::string childText = core.childText(5);
  v.leftClick(cell.centre().x, cell.centre().y);
  EXPECT_EQ(text(v), childText);
  EXPECT_EQ(core.live()->size.width, w);  // back at full size
  for (int i = 0; i < visual::kChildCount; ++i) EXPECT_TRUE(core.hasChild(i)) << i;
  core.undo();
  EXPECT_EQ(text(v), parentText);
  core.setBreedMode(false);
  for (int i = 0; i < visual::kChildCount; ++i) EXPECT_FALSE(core.hasChild(i)) << i;
}

// An association goes only after the user said yes to its question.
TEST(CommandsTest, DeletingASongAssociationAsksAndOnlyYesDeletesIt) {
  BoundVisualizer b(0x2006);
  Visualizer& v = b.visualizer;
  ASSERT_TRUE(v.core().setBene("x*y", "songful", false));
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  for (const char* song : {"/music/a.ogg", "/music/b.flac"}) {
    b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(song);
    ASSERT_TRUE(v.core().associateCurrentSong());
  }
  const int second = ui::command::kFirstAssociation + 1;
  EXPECT_EQ(answerTheQuestionOf([&] { v.commands()->runMenuCommand(second); }, QMessageBox::No),
            "Delete association with file: /music/b.flac?");
  EXPECT_EQ(v.core().liveSongs().size(), 2u);
  answerTheQuestionOf([&] { v.commands()->runMenuCommand(ui::command::kFirstAssociation); }, QMessageBox::Yes);
  EXPECT_EQ(v.core().liveSongs(), (std::vector<std::string>{"/music/b.flac"}));
}

// The manual lists every key of the key table, in table order, so the two cannot drift apart.
TEST(CommandsTest, TheManualListsEveryKeyOfTheKeyTable) {
  std::ifstream file(ZARNO_HELP_FILE);
  ASSERT_TRUE(file) << ZARNO_HELP_FILE;
  const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::map<std::string, int> names = {
      {"Up", vk::kUp},     {"Down", vk::kDown},   {"Left", vk::kLeft},     {"Right", vk::kRight},
      {"F1", vk::kF1},     {"Space", vk::kSpace}, {"Enter", vk::kReturn}, {"Backspace", vk::kBack},
      {"Esc", vk::kEscape}, {"[", vk::kLeftBracket}, {"]", vk::kRightBracket}, {",", vk::kComma},
      {".", vk::kPeriod},  {"/", vk::kSlash},
  };
  const std::map<std::string, ui::CtrlCondition> conditions = {
      {"any", ui::CtrlCondition::Either}, {"up", ui::CtrlCondition::Up}, {"down", ui::CtrlCondition::Down}};
  const std::regex row("<tr data-key=\"([^\"]+)\" data-ctrl=\"([a-z]+)\">");
  std::vector<std::pair<int, ui::CtrlCondition>> listed;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[1];
    const int code = names.count(key) != 0 ? names.at(key) : (key.size() == 1 ? key[0] : -1);
    ASSERT_NE(code, -1) << key;
    ASSERT_EQ(conditions.count((*it)[2]), 1u) << (*it)[2];
    listed.emplace_back(code, conditions.at((*it)[2]));
  }
  std::vector<std::pair<int, ui::CtrlCondition>> table;
  for (const ui::KeyEntry& key : Commands::keyTable()) table.emplace_back(key.virtualKey, key.ctrl);
  EXPECT_EQ(listed, table);
}

// The manual's example benes are the collection's own, name and text, so a reader finds them.
TEST(CommandsTest, TheManualsExamplesAreInTheBuiltInCollection) {
  std::ifstream file(ZARNO_HELP_FILE);
  const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> collection;
  for (const auto& record : library::builtinCollection()) collection[std::string(record->nameText())] = std::string(record->beneTextOrEmpty());
  const auto unescape = [](std::string s) {
    for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}}) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    }
    return s;
  };
  const std::regex example("<pre class=\"bene\" data-name=\"([^\"]+)\">([^<]*)</pre>");
  int count = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), example); it != std::sregex_iterator(); ++it, ++count) {
    const std::string name = unescape((*it)[1]);
    ASSERT_EQ(collection.count(name), 1u) << name;
    EXPECT_EQ(unescape((*it)[2]), collection[name]) << name;
  }
  EXPECT_GE(count, 12);
}

// What Copy puts on the clipboard is what Paste reads back: the same statements, the live bene
// renamed "Clipboard"; a paste that does not compile says why and keeps the live bene running.
TEST(CommandsTest, CopyThenPasteGivesTheSameBeneAndAFailedPasteKeepsTheLiveOne) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  std::vector<std::string> messages;
  platform::MessageSink previous = platform::setMessageSink([&](std::string_view m) { messages.emplace_back(m); });
  Commands& commands = *v.commands();
  for (const char* bene : {"p=pal(4); thang=theta(x,y), x*thang+t", "r=x; g=y*2; b=x^y; x+y", "x*y"}) {
    ASSERT_TRUE(v.core().setBene(bene, "Mine", false)) << bene;
    const std::string copied = text(v);
    commands.runMenuCommand(ui::command::kCopy);
    ASSERT_TRUE(v.core().setBene("x", "other", false));
    commands.runMenuCommand(ui::command::kPaste);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(text(v), copied) << QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(testing::liveName(v.core()), "Clipboard");
  }
  const std::string live = text(v);
  QApplication::clipboard()->setText("x*(y+");
  commands.runMenuCommand(ui::command::kPaste);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(v.core().live());
  EXPECT_EQ(text(v), live);
  EXPECT_EQ(testing::liveName(v.core()), "Clipboard");
  platform::setMessageSink(previous);
}

// The song is kept by its canonical path, so the same file named another way (as the player or
// the command line gives it) finds the bene; without a song the user is told.
TEST(CommandsTest, AssociatingKeepsTheSongsCanonicalPathAndWithoutASongSaysSo) {
  BoundVisualizer b(0x2006);
  Visualizer& v = b.visualizer;
  std::vector<std::string> messages;
  platform::MessageSink previous = platform::setMessageSink([&](std::string_view m) { messages.emplace_back(m); });
  Commands& commands = *v.commands();
  ASSERT_TRUE(v.core().setBene("x*y+t", "For the song", false));
  closeTheTipOf([&] { commands.runMenuCommand(ui::command::kAssociateSong); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("no current song"), std::string::npos) << messages[0];
  EXPECT_TRUE(v.core().liveSongs().empty());

  std::string typed = "./songs/../songs/long.wav";
  b.host.answers[ZARNO_IPC_GETLISTPOS] = 0;
  b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(typed.c_str());
  closeTheTipOf([&] { commands.runMenuCommand(ui::command::kAssociateSong); });
  ASSERT_EQ(v.core().liveSongs().size(), 1u);
  const std::string absolute = std::filesystem::current_path().string() + "/songs/long.wav";
  EXPECT_EQ(v.core().liveSongs().at(0), absolute);
  EXPECT_EQ(messages.size(), 1u);

  // The record saved with it is found for the song by its URL.
  std::unique_ptr<library::BeneRecord> saved = v.core().liveRecord();
  ASSERT_TRUE(v.core().library().addRecord(saved, false));
  v.core().libraryChanged();
  ASSERT_TRUE(v.core().setBene("x", "other", false));
  typed = "file://" + absolute;
  b.host.answers[ZARNO_IPC_GETPLAYLISTFILE] = reinterpret_cast<intptr_t>(typed.c_str());
  ASSERT_TRUE(v.core().pickSongBene());
  EXPECT_EQ(testing::liveName(v.core()), "For the song");
  platform::setMessageSink(previous);
}

// Success is a notice (an information box), failures are messages (a warning box).
TEST(CommandsTest, DisassembleSaysWhereItWroteAsANotice) {
  BoundVisualizer b;
  Visualizer& v = b.visualizer;
  std::vector<std::string> messages, notices;
  platform::MessageSink previousMessages = platform::setMessageSink([&](std::string_view m) { messages.emplace_back(m); });
  platform::MessageSink previousNotices = platform::setNoticeSink([&](std::string_view m) { notices.emplace_back(m); });
  ASSERT_TRUE(v.core().setBene("x*y", "listed", false));
  closeTheTipOf([&] { v.commands()->runMenuCommand(ui::command::kDisassemble); });
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("zarno.asm written."), std::string::npos) << notices[0];
  platform::setNoticeSink(previousNotices);
  platform::setMessageSink(previousMessages);
}

}  // namespace
}  // namespace zarno::shell
