#pragma once
// OLE Automation dates: days since 30 December 1899 00:00 as a double, the fraction being the
// time of day. They are wall-clock values with no time zone: the local date and time are stored
// as they read. Before the epoch the whole days count down while the fraction still counts the
// time of day forwards (-1.25 is 29 December 1899 06:00), as the Automation format has it.

#include <cstdint>
#include <ctime>
#include <optional>

namespace zarno::library {

struct CalendarTime {
  int32_t year = 1899;
  int32_t month = 12;  // 1..12
  int32_t day = 30;    // 1..31
  int32_t hour = 0;    // 0..23
  int32_t minute = 0;
  int32_t second = 0;
  bool operator==(const CalendarTime&) const = default;
};

// The range the format covers: 1 January 100 to 31 December 9999.
inline constexpr int32_t kFirstYear = 100;
inline constexpr int32_t kLastYear = 9999;

bool isValidCalendarTime(const CalendarTime& time);
// The date of `time`, or none when its fields form no valid date and time.
std::optional<double> oleDateFromCalendar(const CalendarTime& time);
// The calendar fields of `date`, rounded to the nearest second. Dates outside the format's range
// (and NaN) are taken as its nearest end (NaN as the epoch).
CalendarTime calendarFromOleDate(double date);

// The local calendar fields of `time` (through localtime_r).
CalendarTime localCalendarTime(std::time_t time);
// The local time now, in whole seconds.
double currentOleDate();

}  // namespace zarno::library
