/*
 * Stores a record's optional strings and formats its creation date. The setters share one helper
 * that turns a failed allocation into false. Formatting first converts the OLE date to calendar
 * fields, then writes them in fixed pictures or through a process-wide formatter, which a mutex
 * guards and which can be exchanged at any time.
 */
#include "library/bene_record.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

namespace zarno::library {
namespace {

bool store(std::optional<std::string>& field, std::optional<std::string_view> value) {
  try {
    if (value) {
      field.emplace(*value);
    } else {
      field.reset();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::string fixedDate(const CalendarTime& time) {
  // Ten characters and the null are enough for the years up to 9999 that calendarFromOleDate
  // yields.
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", static_cast<int>(time.month), static_cast<int>(time.day),
                static_cast<int>(time.year));
  return text;
}

std::string fixedTime(const CalendarTime& time, bool withSeconds) {
  char text[16];
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(time.hour), static_cast<int>(time.minute),
                  static_cast<int>(time.second));
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(time.hour), static_cast<int>(time.minute));
  }
  return text;
}

class FixedDateFormatter final : public DateFormatter {
 public:
  std::string shortDate(const CalendarTime& time) const override { return fixedDate(time); }
  std::string timeWithoutSeconds(const CalendarTime& time) const override { return fixedTime(time, false); }
};

std::mutex formatterMutex;
std::shared_ptr<const DateFormatter> installedFormatter;

// Hands out shared ownership, so a formatter replaced meanwhile lives on until its caller is done,
// and it runs outside the lock. The default is created on first need, also after null was
// installed.
std::shared_ptr<const DateFormatter> currentFormatter() {
  std::lock_guard lock(formatterMutex);
  if (!installedFormatter) installedFormatter = std::make_shared<FixedDateFormatter>();
  return installedFormatter;
}

}  // namespace

BeneRecord::BeneRecord() : created_(currentOleDate()) {}

bool BeneRecord::setName(std::optional<std::string_view> name) {
  // Only an absent name is replaced; an empty one is stored empty.
  return store(name_, name ? name : std::optional<std::string_view>("Unnamed"));
}

bool BeneRecord::setBene(std::optional<std::string_view> bene) { return store(bene_, bene); }

bool BeneRecord::setCreator(std::optional<std::string_view> creator) { return store(creator_, creator); }

std::shared_ptr<const DateFormatter> setDateFormatter(std::shared_ptr<const DateFormatter> formatter) {
  std::lock_guard lock(formatterMutex);
  std::shared_ptr<const DateFormatter> previous = std::move(installedFormatter);
  installedFormatter = std::move(formatter);
  return previous;
}

std::string formatRecordDate(const BeneRecord& record, bool withDate, bool withTime, bool userFormat) {
  const CalendarTime time = calendarFromOleDate(record.created());
  // Fetched once, so date and time come from the same formatter. Null selects the fixed pictures:
  // a creation date of 2.25 gives "01/01/1900 06:00:00".
  std::shared_ptr<const DateFormatter> formatter = userFormat ? currentFormatter() : nullptr;
  std::string text;
  if (withDate) text = formatter ? formatter->shortDate(time) : fixedDate(time);
  if (withTime) {
    if (withDate) text += ' ';
    text += formatter ? formatter->timeWithoutSeconds(time) : fixedTime(time, true);
  }
  return text;
}

}  // namespace zarno::library
