#include "host/title_status.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace zarno::host {
namespace {

// The object names of the plug-in's main window and full-screen window.
bool isVisualiserWindow(const QObject* object) {
  return object->isWidgetType() && (object->objectName() == QStringLiteral("Zarno") || object->objectName() == QStringLiteral("ZarnoFullScreen"));
}

const QString kOpen = QStringLiteral(" [");

}  // namespace

TitleStatus::TitleStatus() { qApp->installEventFilter(this); }

TitleStatus::~TitleStatus() {
  if (qApp) qApp->removeEventFilter(this);
}

void TitleStatus::setStatus(const QString& status) {
  const QString mark = status.isEmpty() ? QString() : kOpen + status + QLatin1Char(']');
  if (mark == mark_) return;
  const QString old = mark_;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!isVisualiserWindow(window)) continue;
    QString title = window->windowTitle();
    if (!old.isEmpty() && title.endsWith(old)) title.chop(old.size());
    mark_ = mark;
    window->setWindowTitle(title + mark);
  }
  mark_ = mark;
}

bool TitleStatus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange && !mark_.isEmpty() && isVisualiserWindow(watched)) apply(static_cast<QWidget*>(watched));
  return false;
}

void TitleStatus::apply(QWidget* window) {
  // The plug-in has just set a title of its own; a title that already carries the mark is ours.
  if (!window->windowTitle().endsWith(mark_)) window->setWindowTitle(window->windowTitle() + mark_);
}

}  // namespace zarno::host
