/*
 * Builds the whole dialog in its constructor and keeps no state afterwards: labels, layouts and
 * the OK button become children of the dialog and are freed with it. The strings passed in are set
 * into fixed text, and QDialog::accept does the closing.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/dialog_helpers.h"

namespace zarno::ui {

AboutDialog::AboutDialog(const QString& productName, const QString& version, const QString& collectionAddress,
                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("About " + productName);
  setObjectName("101");
  // Makes a new label at each call, since a widget can sit in only one place of a layout and the
  // icon stands on both sides of the title.
  auto icon = [this] {
    auto* label = new QLabel(this);
    label->setPixmap(programIcon().pixmap(48, 48));
    return label;
  };
  // Escaped because the bold tag makes the label read its text as HTML. One arg call fills both
  // places, so a "%2" inside the product name stays as it is.
  auto* title = new QLabel(QString("<b>%1 %2</b>").arg(productName.toHtmlEscaped(), version.toHtmlEscaped()), this);
  auto* what = new QLabel(
      "A music visualiser that mangles pictures with arithmetic: every bene is a tiny formula, "
      "compiled to machine code and run for every pixel of every frame.",
      this);
  auto* share = new QLabel(
      QString("Found a cool bene? Send it to the collection with the Send feature "
              "(File menu, or the Send button when saving); it goes to %1.")
          .arg(collectionAddress.toHtmlEscaped()),
      this);
  auto* terms = new QLabel(
      "This program is free software: you may use, copy, change and share it, also for performances, "
      "as long as this notice goes with it. It comes with no warranty of any kind.",
      this);
  auto* contact = new QLabel("The Zarno team &mdash; <a href=\"https://zarno.org\">zarno.org</a>, "
                             "benes@zarno.org",
                             this);
  contact->setOpenExternalLinks(true);
  for (QLabel* text : {what, share, terms}) text->setWordWrap(true);

  auto* heading = new QHBoxLayout;
  heading->addWidget(icon());
  heading->addWidget(title, 1);
  heading->addWidget(icon());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(heading);
  for (QLabel* text : {what, share, terms, contact}) layout->addWidget(text);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

}  // namespace zarno::ui
