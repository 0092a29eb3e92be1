#pragma once
// The program's icon, in every size drawn for it (resources/icons/), for the windows' title
// bars, task bars and window switchers.

#include <QIcon>

namespace zarno::shell {

// Null only when no size could be decoded.
QIcon programIcon();

// Gives the application that icon unless it has one of its own: every window of the plug-in
// (the main window, the tool windows, the dialogs, full screen) falls back to it.
void useProgramIcon();

}  // namespace zarno::shell
