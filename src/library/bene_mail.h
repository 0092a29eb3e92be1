#pragma once
// Sending a bene to the collection address by mail: the mailto link with the bene's name as its
// subject and its text as the body. Long links are not carried reliably, so a link longer than
// kMailLinkLimit asks the reader to paste the text, which the sender puts on the clipboard on
// every send.

#include <cstddef>
#include <string>
#include <string_view>

#include "library/bene_record.h"

namespace zarno::library {

inline constexpr size_t kMailLinkLimit = 192;
inline constexpr std::string_view kDefaultCollectionAddress = "benes@zarno.org";
// The body of a link that would have been too long.
inline constexpr std::string_view kPasteRequestBody =
    "Bene Expression too long for mailto:.  It has been copied to the clipboard.  Select the message text and "
    "choose Edit/Paste.";
// Shown when that happens.
inline constexpr std::string_view kTooLongMessage =
    "The bene expression is too long for it to be automatically pasted into your email program.\n"
    "Select the message and choose Edit/Paste from your mail program";

// Every one of < > " # & { } | \ ^ ~ [ ] ' % , becomes "%" and two lower-case hexadecimal
// digits; everything else, blanks and non-ASCII bytes included, stays as it is.
std::string escapeForMailto(std::string_view text);

struct BeneMail {
  std::string link;           // "mailto:ADDRESS?subject=Bene: NAME&body=TEXT", escaped
  bool tooLong = false;       // the body asks the reader to paste instead
  std::string clipboardText;  // the bene's text, unescaped
};

// The mail for the record's name and bene text (its other fields are not sent). The limit
// counts the link's bytes.
BeneMail composeBeneMail(const BeneRecord& record, std::string_view address);

}  // namespace zarno::library
