#pragma once
// A saved bene: its name, its expression text, who made it and when, and the songs it is
// associated with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/ole_date.h"
#include "library/song_associations.h"

namespace zarno::library {

// The format version every record and library file is written with.
inline constexpr int32_t kFileVersion = 34;

class BeneRecord {
 public:
  // A record made now: no name, text or creator, version 34, not deleted, no associations.
  BeneRecord();

  // Absent strings read as null. The setters store a copy and report false, keeping the old
  // value, when the copy cannot be allocated.
  const std::string* name() const { return name_ ? &*name_ : nullptr; }
  const std::string* bene() const { return bene_ ? &*bene_ : nullptr; }
  const std::string* creator() const { return creator_ ? &*creator_ : nullptr; }
  // An absent name stores "Unnamed".
  bool setName(std::optional<std::string_view> name);
  bool setBene(std::optional<std::string_view> bene);
  bool setCreator(std::optional<std::string_view> creator);
  // The name, or "" when absent.
  std::string_view nameText() const { return name_ ? std::string_view(*name_) : std::string_view(); }
  std::string_view beneTextOrEmpty() const { return bene_ ? std::string_view(*bene_) : std::string_view(); }
  std::string_view creatorText() const { return creator_ ? std::string_view(*creator_) : std::string_view(); }

  // From the built-in collection and unchanged since.
  bool builtIn() const { return builtIn_; }
  void setBuiltIn(bool builtIn) { builtIn_ = builtIn; }
  int32_t fileVersion() const { return fileVersion_; }
  void setFileVersion(int32_t version) { fileVersion_ = version; }
  // Non-zero marks a tombstone.
  int32_t deleted() const { return deleted_; }
  void setDeleted(int32_t deleted) { deleted_ = deleted; }
  // Local time, as an OLE Automation date.
  double created() const { return created_; }
  void setCreated(double created) { created_ = created; }

  SongAssociations& songAssociations() { return songs_; }
  const SongAssociations& songAssociations() const { return songs_; }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> bene_;
  std::optional<std::string> creator_;
  bool builtIn_ = false;
  int32_t fileVersion_ = kFileVersion;
  int32_t deleted_ = 0;
  SongAssociations songs_;
  double created_;
};

// How the user's own date and time formats are applied: the user interface installs one built
// on the locale's short date format and time format without seconds.
class DateFormatter {
 public:
  virtual ~DateFormatter() = default;
  virtual std::string shortDate(const CalendarTime& time) const = 0;
  virtual std::string timeWithoutSeconds(const CalendarTime& time) const = 0;
};

// Installs `formatter` (null restores the default, which writes "MM/dd/yyyy" and "HH:mm") and
// returns the previous one.
std::shared_ptr<const DateFormatter> setDateFormatter(std::shared_ptr<const DateFormatter> formatter);

// The record's creation date and/or time, joined by one blank when both are asked for; "" when
// neither is. With `userFormat` the installed formatter is used, otherwise the fixed pictures
// "MM/dd/yyyy" and "HH:mm:ss".
std::string formatRecordDate(const BeneRecord& record, bool withDate, bool withTime, bool userFormat);

}  // namespace zarno::library
