/*
 * Tests conversion between day-number dates and calendar fields, then the defaults, copying and
 * date formatting of a bene record. Records store their creation date as such a number in local
 * time, so the time zone test changes the process environment and has to restore it. Formatting
 * goes through an exchangeable DateFormatter, which is likewise put back after use.
 */
#include "library/bene_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "library/ole_date.h"

namespace zarno::library {
namespace {

TEST(OleDateTest, KnownDatesConvertBothWays) {
  // The whole part counts days from 30 December 1899 and the fraction is the time of day: 2.5 is
  // noon on 1 January 1900. For -1.25 the day is 29 December and .25 means 6:00; plain arithmetic
  // would give 18:00 on the 28th.
  struct Case {
    double date;
    CalendarTime time;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}},
      {1.0, {1899, 12, 31, 0, 0, 0}},
      {2.5, {1900, 1, 1, 12, 0, 0}},
      {46009.5, {2025, 12, 18, 12, 0, 0}},
      {36585.75, {2000, 2, 29, 18, 0, 0}},
      // Before the epoch the fraction still counts forwards from the start of the day.
      {-1.25, {1899, 12, 29, 6, 0, 0}},
      {-657434.0, {100, 1, 1, 0, 0, 0}},
      {2958465.0, {9999, 12, 31, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(calendarFromOleDate(c.date), c.time);
    std::optional<double> date = oleDateFromCalendar(c.time);
    ASSERT_TRUE(date.has_value());
    EXPECT_DOUBLE_EQ(*date, c.date);
  }
  // Seconds survive the double both ways, and rounding to the second carries into the next day.
  CalendarTime odd{1987, 7, 14, 23, 59, 59};
  EXPECT_EQ(calendarFromOleDate(*oleDateFromCalendar(odd)), odd);
  // A tenth of a second before midnight rounds up to 0:00 of the next day, not to second 60.
  EXPECT_EQ(calendarFromOleDate(1.0 - 0.1 / 86400), (CalendarTime{1899, 12, 31, 0, 0, 0}));
  // NaN has no date and gives day zero; a value beyond the range stops at the last second of year
  // 9999.
  EXPECT_EQ(calendarFromOleDate(NAN), (CalendarTime{1899, 12, 30, 0, 0, 0}));
  EXPECT_EQ(calendarFromOleDate(1e12), (CalendarTime{9999, 12, 31, 23, 59, 59}));
}

TEST(OleDateTest, FieldsThatFormNoDateAreRefused) {
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 below has one.
  // Years run from 100 to 9999, and a second of 60 is refused.
  const CalendarTime bad[] = {
      {2021, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2020, 13, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0},
      {2020, 4, 31, 0, 0, 0}, {2020, 1, 0, 0, 0, 0},  {2020, 1, 1, 24, 0, 0}, {2020, 1, 1, 0, 60, 0},
      {2020, 1, 1, 0, 0, 60}, {2020, 1, 1, -1, 0, 0}, {99, 1, 1, 0, 0, 0},    {10000, 1, 1, 0, 0, 0},
  };
  for (const CalendarTime& time : bad) {
    SCOPED_TRACE(testing::Message() << time.year << "-" << time.month << "-" << time.day << " " << time.hour << ":"
                                    << time.minute << ":" << time.second);
    EXPECT_FALSE(oleDateFromCalendar(time).has_value());
  }
  EXPECT_TRUE(oleDateFromCalendar({2000, 2, 29, 23, 59, 59}).has_value());
}

// Dates are the local wall clock: the same instant reads differently in another zone.
TEST(OleDateTest, LocalTimeFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copies the value, because setenv may invalidate the pointer from getenv. The optional keeps an
  // unset TZ apart from an empty one.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(localCalendarTime(0), (CalendarTime{1970, 1, 1, 0, 0, 0}));
  // POSIX offsets are added to local time to get UTC, so the minus sign means east.
  setenv("TZ", "ZNO-5", 1);  // five hours east of UTC
  tzset();
  EXPECT_EQ(localCalendarTime(0), (CalendarTime{1970, 1, 1, 5, 0, 0}));
  // The constructor reads the clock itself. Taking the time on both sides allows for a second that
  // ticks over in between.
  const std::time_t before = std::time(nullptr);
  const BeneRecord record;
  const std::time_t after = std::time(nullptr);
  const CalendarTime made = calendarFromOleDate(record.created());
  EXPECT_TRUE(made == localCalendarTime(before) || made == localCalendarTime(after));
  if (old) {
    setenv("TZ", old->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Without this call the C library could keep using the test zone after the variable is restored.
  tzset();
}

TEST(BeneRecordTest, NewRecordsHaveTheDefaultsAndSettersCopy) {
  BeneRecord record;
  EXPECT_EQ(record.name(), nullptr);
  EXPECT_EQ(record.bene(), nullptr);
  EXPECT_EQ(record.creator(), nullptr);
  EXPECT_FALSE(record.builtIn());
  EXPECT_EQ(record.fileVersion(), 34);
  EXPECT_EQ(record.deleted(), 0);
  EXPECT_TRUE(record.songAssociations().empty());

  std::string text = "x*y";
  ASSERT_TRUE(record.setBene(text));
  // Changes the caller's string to show that the record kept its own copy.
  text[0] = 'q';
  EXPECT_EQ(*record.bene(), "x*y");
  // A missing name becomes Unnamed, but an empty one stays empty; a missing creator stays missing.
  ASSERT_TRUE(record.setName(std::nullopt));
  EXPECT_EQ(*record.name(), "Unnamed");
  ASSERT_TRUE(record.setName(""));
  ASSERT_NE(record.name(), nullptr);
  EXPECT_EQ(*record.name(), "");
  ASSERT_TRUE(record.setCreator(std::nullopt));
  EXPECT_EQ(record.creator(), nullptr);
}

// Writes no leading zeros and uses its own separators, so its output cannot be confused with the
// fixed pictures.
class FixedTestFormatter final : public DateFormatter {
 public:
  std::string shortDate(const CalendarTime& t) const override {
    return std::to_string(t.day) + "." + std::to_string(t.month) + "." + std::to_string(t.year);
  }
  std::string timeWithoutSeconds(const CalendarTime& t) const override {
    return std::to_string(t.hour) + "h" + std::to_string(t.minute);
  }
};

TEST(BeneRecordTest, DatesFormatWithFixedPicturesOrTheUsersFormats) {
  BeneRecord record;
  record.setCreated(*oleDateFromCalendar({2025, 3, 7, 9, 5, 4}));
  // In the user's format the time has no seconds, so 9:05:04 gives 09:05 even before another
  // formatter is set. With neither part requested the result is empty.
  struct Case {
    bool withDate;
    bool withTime;
    bool userFormat;
    const char* expected;
  };
  const Case fixed[] = {
      {true, true, false, "03/07/2025 09:05:04"}, {true, false, false, "03/07/2025"}, {false, true, false, "09:05:04"},
      {false, false, false, ""},                  {true, true, true, "03/07/2025 09:05"}, {false, true, true, "09:05"},
  };
  for (const Case& c : fixed) EXPECT_EQ(formatRecordDate(record, c.withDate, c.withTime, c.userFormat), c.expected);

  // setDateFormatter returns the formatter it replaces, which is kept so that it can be put back
  // below.
  std::shared_ptr<const DateFormatter> previous = setDateFormatter(std::make_shared<FixedTestFormatter>());
  EXPECT_EQ(formatRecordDate(record, true, true, true), "7.3.2025 9h5");
  EXPECT_EQ(formatRecordDate(record, true, false, true), "7.3.2025");
  // The fixed pictures must ignore the installed formatter.
  EXPECT_EQ(formatRecordDate(record, true, true, false), "03/07/2025 09:05:04");
  setDateFormatter(previous);
  EXPECT_EQ(formatRecordDate(record, true, true, true), "03/07/2025 09:05");
}

}  // namespace
}  // namespace zarno::library
