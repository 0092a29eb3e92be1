/*
 * Converts between calendar fields and OLE dates, both ways by way of a count of days since 1
 * January 1970 shifted by the epoch constant. Turning fields into a date refuses invalid ones,
 * while the way back clamps to the supported range. The current date is the local clock's fields
 * put through the first conversion.
 */
#include "library/ole_date.h"

#include <cmath>

namespace zarno::library {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1 January 1970 back to the OLE epoch, 30 December 1899.
constexpr int64_t kEpochDays = -25569;

constexpr bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int32_t daysInMonth(int32_t year, int32_t month) {
  constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1 January 1970 of a proleptic Gregorian date (the civil-days algorithm of
// H. Hinnant, exact over the whole range).
constexpr int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so a leap day falls at its end; January and February belong to
  // the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 here: 30 December gives (153 * 9 + 2) / 5 + 29 = 304.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr void civilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // The corrections take out leap days: day 1460, a 29 February, gives (1460 - 1) / 365 = 3, where
  // plain division would give 4.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int32_t>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

static_assert(daysFromCivil(1899, 12, 30) == kEpochDays);

// Seconds since the OLE epoch on a straight time line (negative before it).
constexpr int64_t kFirstSecond = (daysFromCivil(kFirstYear, 1, 1) - kEpochDays) * kSecondsPerDay;
constexpr int64_t kLastSecond = (daysFromCivil(kLastYear, 12, 31) - kEpochDays + 1) * kSecondsPerDay - 1;

}  // namespace

bool isValidCalendarTime(const CalendarTime& time) {
  // The month is checked before daysInMonth uses it as a table index.
  return time.year >= kFirstYear && time.year <= kLastYear && time.month >= 1 && time.month <= 12 && time.day >= 1 &&
         time.day <= daysInMonth(time.year, time.month) && time.hour >= 0 && time.hour <= 23 && time.minute >= 0 &&
         time.minute <= 59 && time.second >= 0 && time.second <= 59;
}

std::optional<double> oleDateFromCalendar(const CalendarTime& time) {
  if (!isValidCalendarTime(time)) return std::nullopt;
  const int64_t days = daysFromCivil(time.year, time.month, time.day) - kEpochDays;
  const double fraction = static_cast<double>(time.hour * 3600 + time.minute * 60 + time.second) / kSecondsPerDay;
  // 28 December 1899 18:00 is day -2 with fraction 0.75, stored as -2.75.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

CalendarTime calendarFromOleDate(double date) {
  if (std::isnan(date)) date = 0;
  // Onto a straight line: before the epoch the fraction counts forwards from the whole day.
  const double whole = std::trunc(date);
  const double line = date >= 0 ? date : whole + (whole - date);
  // Rounded before the split, so that 23:59:59.6 carries into the next day instead of giving
  // second 60.
  double seconds = std::round(line * kSecondsPerDay);
  // Limited while still a double, as converting one too large for int64_t is undefined.
  if (seconds < static_cast<double>(kFirstSecond)) seconds = static_cast<double>(kFirstSecond);
  if (seconds > static_cast<double>(kLastSecond)) seconds = static_cast<double>(kLastSecond);
  const int64_t total = static_cast<int64_t>(seconds);
  int64_t days = total / kSecondsPerDay;
  int64_t rest = total % kSecondsPerDay;
  // Division truncates towards zero, so a negative rest borrows a day: -2.75 lies at -1.25 on the
  // line, -108000 seconds, which splits into day -1 and -21600, then day -2 and 64800, or 18:00.
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  CalendarTime time;
  civilFromDays(days + kEpochDays, time.year, time.month, time.day);
  time.hour = static_cast<int32_t>(rest / 3600);
  time.minute = static_cast<int32_t>(rest / 60 % 60);
  time.second = static_cast<int32_t>(rest % 60);
  return time;
}

CalendarTime localCalendarTime(std::time_t time) {
  std::tm fields{};
  if (localtime_r(&time, &fields) == nullptr) return CalendarTime{};
  CalendarTime result;
  result.year = fields.tm_year + 1900;
  result.month = fields.tm_mon + 1;
  result.day = fields.tm_mday;
  result.hour = fields.tm_hour;
  result.minute = fields.tm_min;
  // A leap second reads as the last second of its minute.
  result.second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
  return result;
}

double currentOleDate() {
  // A clock outside the years 100 to 9999 gives the epoch.
  return oleDateFromCalendar(localCalendarTime(std::time(nullptr))).value_or(0.0);
}

}  // namespace zarno::library
