#pragma once
// About (dialog 101): the product's name and version, the request to share cool benes, the terms
// it is distributed under and where its makers are found.

#include <QDialog>

namespace zarno::ui {

class AboutDialog : public QDialog {
 public:
  // `collectionAddress` is where the Send feature mails benes.
  AboutDialog(const QString& productName, const QString& version, const QString& collectionAddress,
              QWidget* parent = nullptr);
};

}  // namespace zarno::ui
