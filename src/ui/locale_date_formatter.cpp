#include "ui/locale_date_formatter.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <memory>

namespace zarno::ui {

std::string LocaleDateFormatter::shortDate(const library::CalendarTime& time) const {
  const QLocale locale;
  const QDate date(time.year, time.month, time.day);
  // Qt gives the C locale a month name ("24 Dec 2027"), wider than a browser cell; its short
  // date is POSIX's %x, all digits.
  if (locale.language() == QLocale::C) return locale.toString(date, QStringLiteral("MM/dd/yy")).toStdString();
  return locale.toString(date, QLocale::ShortFormat).toStdString();
}

std::string LocaleDateFormatter::timeWithoutSeconds(const library::CalendarTime& time) const {
  return QLocale().toString(QTime(time.hour, time.minute), QLocale::ShortFormat).toStdString();
}

void installLocaleDateFormatter() { library::setDateFormatter(std::make_shared<LocaleDateFormatter>()); }

}  // namespace zarno::ui
