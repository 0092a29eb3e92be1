#include "ui/locale_date_formatter.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace zarno::ui {
namespace {

// The browser's date caption is the locale's short date; in the C locale that is all digits,
// as POSIX's %x, so it fits a 64-pixel cell instead of always being cut.
TEST(LocaleDateFormatterTest, TheShortDateIsTheLocalesAndAllDigitsInTheCLocale) {
  const QLocale saved;
  const library::CalendarTime christmas{2027, 12, 24, 18, 5, 9};
  const LocaleDateFormatter formatter;
  struct Case {
    QLocale locale;
    const char* date;
  };
  const Case cases[] = {
      {QLocale::c(), "12/24/27"},
      {QLocale(QLocale::German, QLocale::Germany), "24.12.27"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "12/24/27"},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    EXPECT_EQ(formatter.shortDate(christmas), c.date) << c.locale.name().toStdString();
  }
  QLocale::setDefault(saved);
}

}  // namespace
}  // namespace zarno::ui
