#include "ui/menu_bar.h"

#include <vector>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "ui/command_table.h"

namespace zarno::ui {
namespace {

// Esc closes a menu but leaves the bar in its keyboard mode (or the window without a focus),
// where the next letter opens the menu of that mnemonic instead of reaching the key table. Once no menu is open any more (the
// next one opens first when the user walks the bar with the arrows), the window gets the keys
// back.
void leaveMenuBarWhenNoMenuIsOpen(QMenuBar& bar) {
  QTimer::singleShot(0, &bar, [&bar] {
    // A menu item may have opened a dialog (which takes the keys) or left the window.
    if (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr) return;
    if (QApplication::activeWindow() != bar.window()) return;
    // Only the bar's own hold on the keys is undone: a dialog a menu item opened keeps its focus.
    const QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus != &bar) return;
    bar.setActiveAction(nullptr);
    auto* window = qobject_cast<QMainWindow*>(bar.window());
    if (window != nullptr && window->centralWidget() != nullptr) window->centralWidget()->setFocus(Qt::OtherFocusReason);
  });
}

}  // namespace

void buildMainMenu(QMenuBar& bar, Commands& commands) {
  bar.clear();
  std::vector<QMenu*> open;  // the popups being filled, innermost last
  for (const MenuItem& item : kMainMenu) {
    switch (item.kind) {
      case MenuItemKind::Popup: {
        QMenu* popup = open.empty() ? bar.addMenu(item.label) : open.back()->addMenu(item.label);
        // Only the bar's own popups ask for an update: it walks their submenus first.
        if (open.empty()) {
          QObject::connect(popup, &QMenu::aboutToShow, popup, [&commands, popup] { commands.updateMenu(popup); });
          QObject::connect(popup, &QMenu::aboutToHide, &bar, [&bar] { leaveMenuBarWhenNoMenuIsOpen(bar); });
        }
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
