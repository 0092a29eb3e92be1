#include "ui/bene_mailer.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "library/bene_mail.h"
#include "ui/dialog_helpers.h"

namespace zarno::ui {

bool mailBene(DialogHelpers& dialogs, const library::BeneRecord& record, std::string_view address) {
  const library::BeneMail mail = library::composeBeneMail(record, address);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(QString::fromStdString(mail.clipboardText));
  }
  if (mail.tooLong) dialogs.showMessage(QString::fromUtf8(library::kTooLongMessage.data(), library::kTooLongMessage.size()));
  // The link's own escapes stay; what else a URL cannot hold (the blanks) is encoded by Qt.
  QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(mail.link), QUrl::TolerantMode));
  return true;
}

}  // namespace zarno::ui
