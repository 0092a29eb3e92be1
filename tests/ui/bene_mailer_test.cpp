/*
 * Sends benes through mailBene with a catcher installed as the handler for mailto links, so the
 * finished link is recorded instead of starting a mail program. The tests then compare the encoded
 * link with the clipboard, which must hold the full bene text whether or not the link had room for
 * it.
 */
#include "ui/bene_mailer.h"

#include <gtest/gtest.h>

#include <vector>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "library/bene_mail.h"
#include "ui/dialog_helpers.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

// Takes the mail links the desktop would open while it lives.
struct MailLinks : testing::MailCatcher {
  // Qt calls the slot by its name, so "open" must match MailCatcher's slot exactly.
  MailLinks() { QDesktopServices::setUrlHandler("mailto", this, "open"); }
  // The registration holds for the whole process, so it is taken back before the catcher goes.
  ~MailLinks() override { QDesktopServices::unsetUrlHandler("mailto"); }
};

library::BeneRecord record(std::string_view name, std::string_view bene) {
  library::BeneRecord made;
  made.setName(name);
  made.setBene(bene);
  return made;
}

TEST(BeneMailerTest, OpensTheLinkAndLeavesTheTextOnTheClipboard) {
  DialogHelpers dialogs;
  MailLinks catcher;
  // Other text is put there first, so that finding the bene afterwards proves it was copied.
  QGuiApplication::clipboard()->setText("something else");
  EXPECT_TRUE(mailBene(dialogs, record("A&B", "x^y+1"), "benes@zarno.org"));
  ASSERT_EQ(catcher.opened.size(), 1u);
  EXPECT_EQ(catcher.opened[0].scheme(), "mailto");
  // The "&" of the name becomes %26, since a bare one would end the subject and start another
  // field. "^" becomes %5E, while "+" stays as it is.
  EXPECT_EQ(catcher.opened[0].toEncoded().toStdString(), "mailto:benes@zarno.org?subject=Bene:%20A%26B&body=x%5Ey+1");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "x^y+1");
}

TEST(BeneMailerTest, ATooLongLinkShowsTheMessageAndStillCopiesTheText) {
  DialogHelpers dialogs;
  MailLinks catcher;
  const std::string head = "mailto:benes@zarno.org?subject=Bene: n&body=";
  // The head and this text together are exactly kMailLinkLimit characters. The blank in the head
  // counts as one, so the limit applies to the link before blanks become %20.
  const std::string fits(library::kMailLinkLimit - head.size(), 'x');
  // At the limit: opened as it is, no message.
  EXPECT_TRUE(mailBene(dialogs, record("n", fits), "benes@zarno.org"));
  ASSERT_EQ(catcher.opened.size(), 1u);
  EXPECT_TRUE(catcher.opened[0].toEncoded().endsWith(QByteArray::fromStdString("body=" + fits)));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), fits);

  std::string title;
  std::string text;
  // The answer is arranged first, because mailBene does not return while its message box is open.
  testing::answerMessageBox(QMessageBox::Ok, &title, &text);
  // One character more is over the limit: the body becomes a short notice, and the clipboard is
  // then the only place with the whole text.
  EXPECT_TRUE(mailBene(dialogs, record("n", fits + "y"), "benes@zarno.org"));
  EXPECT_EQ(title, "Zarno");
  EXPECT_EQ(text, library::kTooLongMessage);
  ASSERT_EQ(catcher.opened.size(), 2u);
  EXPECT_TRUE(catcher.opened[1].toEncoded().contains("body=Bene%20Expression%20too%20long%20for%20mailto:."));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), fits + "y");
}

}  // namespace
}  // namespace zarno::ui
