/*
 * Formats record dates and times with Qt's default locale, looked up afresh on each call, so a
 * later change of that locale takes effect without installing the formatter again.
 */
#include "ui/locale_date_formatter.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <memory>

namespace zarno::ui {

// An invalid date, such as month 0, gives an empty string.
std::string LocaleDateFormatter::shortDate(const library::CalendarTime& time) const {
  return QLocale().toString(QDate(time.year, time.month, time.day), QLocale::ShortFormat).toStdString();
}

std::string LocaleDateFormatter::timeWithoutSeconds(const library::CalendarTime& time) const {
  return QLocale().toString(QTime(time.hour, time.minute), QLocale::ShortFormat).toStdString();
}

void installLocaleDateFormatter() { library::setDateFormatter(std::make_shared<LocaleDateFormatter>()); }

}  // namespace zarno::ui
