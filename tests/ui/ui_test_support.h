#pragma once
// Helpers for driving modal dialogs: a modal window runs its own event loop, so what the user
// would do in it is queued before it opens and done once it is the active modal widget.

#include <chrono>
#include <functional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "mail_catcher.h"

namespace zarno::ui::testing {

// Calls `act` with the modal widget once one other than `except` is open (polling every 10 ms,
// for at most 60 s, which leaves room for slow runs under valgrind).
inline void whenModalOpens(std::function<void(QWidget*)> act, QWidget* except = nullptr) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, except] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool timedOut = clock->elapsed() > 60000;
    if ((modal != nullptr && modal != except) || timedOut) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      if (!timedOut) act(modal);
    }
  });
  timer->start(10);
}

// Answers the next message box with `button`, noting its title and text.
inline void answerMessageBox(QMessageBox::StandardButton button, std::string* title = nullptr,
                             std::string* text = nullptr, QWidget* except = nullptr) {
  whenModalOpens(
      [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return;
        if (title != nullptr) *title = box->windowTitle().toStdString();
        if (text != nullptr) *text = box->text().toStdString();
        box->done(button);
      },
      except);
}

// Lets queued events and timers run for `milliseconds`.
inline void processEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace zarno::ui::testing
