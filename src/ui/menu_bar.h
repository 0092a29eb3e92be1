#pragma once
// The main window's menu bar, built once from the menu table: every item carries its command id
// as the action's data, popups are brought up to date by the command handlers as they open, and
// a chosen item runs through the command dispatch.

class QMenuBar;

namespace zarno::ui {

class Commands;

void buildMainMenu(QMenuBar& bar, Commands& commands);

}  // namespace zarno::ui
