#include "ui/menu_bar.h"

#include <vector>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ui/command_table.h"

namespace zarno::ui {

void buildMainMenu(QMenuBar& bar, Commands& commands) {
  bar.clear();
  std::vector<QMenu*> open;  // the popups being filled, innermost last
  for (const MenuItem& item : kMainMenu) {
    switch (item.kind) {
      case MenuItemKind::Popup: {
        QMenu* popup = open.empty() ? bar.addMenu(item.label) : open.back()->addMenu(item.label);
        // Only the bar's own popups ask for an update: it walks their submenus first.
        if (open.empty()) QObject::connect(popup, &QMenu::aboutToShow, popup, [&commands, popup] { commands.updateMenu(popup); });
        open.push_back(popup);
        break;
      }
      case MenuItemKind::EndPopup:
        open.pop_back();
        break;
      case MenuItemKind::Separator:
        open.back()->addSeparator();
        break;
      case MenuItemKind::Item: {
        // The shortcut is only shown: the key table decides what keys do, so a press acts once.
        QString text = item.label;
        if (item.shortcut != nullptr) text += QString("\t") + item.shortcut;
        QAction* action = open.back()->addAction(text);
        action->setData(item.id);
        break;
      }
    }
  }
  // Items appended later (song associations) run through the same path.
  QObject::connect(&bar, &QMenuBar::triggered, &bar, [&commands](QAction* action) {
    if (action->data().isValid()) commands.runMenuCommand(action->data().toInt());
  });
}

}  // namespace zarno::ui
