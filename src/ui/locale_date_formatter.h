#pragma once
// The user's own date and time formats, from the locale Qt reports: the short date format, and
// the short time format, which leaves the seconds out.

#include "library/bene_record.h"

namespace zarno::ui {

class LocaleDateFormatter final : public library::DateFormatter {
 public:
  std::string shortDate(const library::CalendarTime& time) const override;
  std::string timeWithoutSeconds(const library::CalendarTime& time) const override;
};

// Makes the library's record dates use the locale's formats.
void installLocaleDateFormatter();

}  // namespace zarno::ui
