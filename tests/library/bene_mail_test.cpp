/*
 * Checks how a bene record becomes a mail link plus a text for the clipboard. Name and text are
 * escaped before they go into the link, while the clipboard gets the text unescaped. When the
 * finished link exceeds kMailLinkLimit, its body is replaced by a request to paste.
 */
#include "library/bene_mail.h"

#include <gtest/gtest.h>

#include <string>

namespace zarno::library {
namespace {

// Sets a creator so that the exact comparisons of the link would fail if it were included.
BeneRecord record(std::string_view name, std::string_view bene) {
  BeneRecord made;
  made.setName(name);
  made.setBene(bene);
  made.setCreator("not sent");
  return made;
}

TEST(BeneMailTest, EscapesExactlyTheSixteenCharactersInLowerCaseHex) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Spaces, other punctuation and the bytes of UTF-8 letters pass unchanged. The percent sign is
  // itself escaped, so x%X becomes x%25X and cannot be taken for an escape.
  const Case cases[] = {
      {"A&B", "A%26B"},
      {"x^y+1", "x%5ey+1"},
      {"<>\"#&{}|\\^~[]'%,", "%3c%3e%22%23%26%7b%7d%7c%5c%5e%7e%5b%5d%27%25%2c"},
      {"a b?c=d+e;f/g:h@i!j*k(l)m$n`o", "a b?c=d+e;f/g:h@i!j*k(l)m$n`o"},
      {"r=x%X;g=y", "r=x%25X;g=y"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForMailto(c.text), c.escaped) << c.text;
}

TEST(BeneMailTest, TheLinkCarriesNameAndTextUnderTheAddress) {
  const BeneMail mail = composeBeneMail(record("A&B", "x^y+1"), kDefaultCollectionAddress);
  EXPECT_EQ(mail.link, "mailto:benes@zarno.org?subject=Bene: A%26B&body=x%5ey+1");
  EXPECT_FALSE(mail.tooLong);
  EXPECT_EQ(mail.clipboardText, "x^y+1");

  const BeneMail blank = composeBeneMail(record("two words", "x"), "me@example.org");
  EXPECT_EQ(blank.link, "mailto:me@example.org?subject=Bene: two words&body=x");
}

TEST(BeneMailTest, ALinkOverTheLimitAsksToPasteAndTheTextStaysForTheClipboard) {
  const std::string head = "mailto:benes@zarno.org?subject=Bene: n&body=";
  // Escaped characters count with their three bytes.
  const std::string fits = std::string(kMailLinkLimit - head.size() - 3, 'x') + "&";
  // The final & grows to %26, which fills the 3 bytes left free, so the link is exactly as long as
  // the limit.
  const BeneMail atLimit = composeBeneMail(record("n", fits), kDefaultCollectionAddress);
  EXPECT_EQ(atLimit.link.size(), kMailLinkLimit);
  EXPECT_FALSE(atLimit.tooLong);
  EXPECT_EQ(atLimit.link, head + std::string(fits.size() - 1, 'x') + "%26");

  // One more character is enough to pass the limit.
  const std::string over = "y" + fits;
  const BeneMail overLimit = composeBeneMail(record("n", over), kDefaultCollectionAddress);
  EXPECT_TRUE(overLimit.tooLong);
  EXPECT_EQ(overLimit.link,
            head + "Bene Expression too long for mailto:.  It has been copied to the clipboard.  Select the "
                   "message text and choose Edit/Paste.");
  EXPECT_EQ(overLimit.clipboardText, over);
}

}  // namespace
}  // namespace zarno::library
