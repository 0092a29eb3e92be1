#pragma once
// The host's sound status where the user looks: after the title of the plug-in's main window and
// of its full-screen window, as " [no sound]". The plug-in owns those titles and rewrites them on
// every bene change; the host puts its status back after each rewrite.

#include <QObject>
#include <QString>

class QWidget;

namespace zarno::host {

class TitleStatus : public QObject {
 public:
  // Watches the application's windows from now on.
  TitleStatus();
  ~TitleStatus() override;

  // An empty status takes the mark away.
  void setStatus(const QString& status);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(QWidget* window);
  QString mark_;
};

}  // namespace zarno::host
