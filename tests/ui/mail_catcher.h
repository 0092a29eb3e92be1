#pragma once
// Receives the links QDesktopServices would hand to the desktop, once installed as the handler
// of their scheme.

#include <vector>

#include <QObject>
#include <QUrl>

namespace zarno::ui::testing {

class MailCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace zarno::ui::testing
