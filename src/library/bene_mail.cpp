/*
 * Builds a mailto link from a record's name and text, escaping both but putting the address in
 * unchanged. A link that comes out too long is built a second time with a fixed request to paste
 * as its body.
 */
#include "library/bene_mail.h"

#include <cstdio>

namespace zarno::library {
namespace {

constexpr std::string_view kEscaped = "<>\"#&{}|\\^~[]'%,";

std::string mailtoLink(std::string_view address, std::string_view subject, std::string_view body) {
  std::string link = "mailto:";
  link += address;
  link += "?subject=Bene: ";
  link += subject;
  link += "&body=";
  link += body;
  return link;
}

}  // namespace

std::string escapeForMailto(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (kEscaped.find(c) == std::string_view::npos) {
      escaped += c;
      continue;
    }
    // Holds the percent sign, two digits and the terminating null: '&' becomes "%26".
    char code[4];
    std::snprintf(code, sizeof code, "%%%02x", static_cast<unsigned char>(c));
    escaped += code;
  }
  return escaped;
}

BeneMail composeBeneMail(const BeneRecord& record, std::string_view address) {
  BeneMail mail;
  mail.clipboardText = record.beneTextOrEmpty();
  const std::string subject = escapeForMailto(record.nameText());
  mail.link = mailtoLink(address, subject, escapeForMailto(mail.clipboardText));
  // Measured after escaping, so an escaped character counts as three bytes.
  if (mail.link.size() > kMailLinkLimit) {
    mail.tooLong = true;
    mail.link = mailtoLink(address, subject, escapeForMailto(kPasteRequestBody));
  }
  return mail;
}

}  // namespace zarno::library
