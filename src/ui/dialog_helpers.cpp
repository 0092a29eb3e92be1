/*
 * Shows the modal windows and counts them while they are open. Each of them runs under a
 * ModalScope, which raises the shared count and lowers it again on every way out. File choosers
 * are built first and then run through showDialog, and the folder of an accepted file is
 * remembered for the next chooser.
 */
#include "ui/dialog_helpers.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>
#include <QStringList>

namespace zarno::ui {
namespace {

QString filterText(const FileFilter& filter) {
  // Qt matches case-sensitively on Linux: offer both cases of each pattern.
  QStringList patterns;
  // For example, "*.bmp *.gif" becomes "*.bmp *.BMP *.gif *.GIF", while a pattern without letters
  // such as "*" is listed once.
  for (const QString& pattern : QString::fromLatin1(filter.patterns).split(' ', Qt::SkipEmptyParts)) {
    patterns << pattern.toLower();
    if (pattern.toUpper() != pattern.toLower()) patterns << pattern.toUpper();
  }
  return QString::fromLatin1(filter.label) + " (" + patterns.join(' ') + ")";
}

}  // namespace

QIcon programIcon() {
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) return icon;
  return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

int DialogHelpers::showDialog(QDialog& dialog) {
  // A count rather than a flag lets windows nest: a message over a dialog makes it 2, and closing
  // the message leaves 1, so the dialog still counts as open.
  ModalScope modal(*this);
  return dialog.exec();
}

QMessageBox::StandardButton DialogHelpers::showMessage(const QString& text, QMessageBox::StandardButtons buttons,
                                                       QMessageBox::Icon icon) {
  QMessageBox box(icon, kMessageTitle, text, buttons, owner_);
  ModalScope modal(*this);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::unique_ptr<QFileDialog> DialogHelpers::makeFileChooser(const QString& title, std::span<const FileFilter> filters,
                                                            const QString& defaultSuffix, FileChooserMode mode) const {
  auto chooser = std::make_unique<QFileDialog>(owner_, title);
  // Empty until a file has been chosen; the chooser then keeps its own starting folder.
  if (!lastChosenFolder_.isEmpty()) chooser->setDirectory(lastChosenFolder_);
  QStringList names;
  for (const FileFilter& filter : filters) names << filterText(filter);
  chooser->setNameFilters(names);
  // The test guards front(), which must not be called on an empty list.
  if (!names.isEmpty()) chooser->selectNameFilter(names.front());
  if (mode == FileChooserMode::Save) {
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    chooser->setDefaultSuffix(defaultSuffix);
  } else {
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFile);
  }
  return chooser;
}

std::optional<QString> DialogHelpers::chooseFile(const QString& title, std::span<const FileFilter> filters,
                                                 const QString& defaultSuffix, FileChooserMode mode) {
  std::unique_ptr<QFileDialog> chooser = makeFileChooser(title, filters, defaultSuffix, mode);
  if (showDialog(*chooser) != QDialog::Accepted || chooser->selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = chooser->selectedFiles().front();
  // Reached only with an accepted file, so Cancel keeps the earlier folder.
  lastChosenFolder_ = QFileInfo(chosen).absolutePath();
  return chosen;
}

bool DialogHelpers::chooseFolder(QWidget* parent, QString& path) {
  // The static Qt call runs its own modal loop without passing through showDialog, so it is
  // counted here.
  ModalScope modal(*this);
  const QString chosen = QFileDialog::getExistingDirectory(parent, "AutoLoad Image Directory", path,
                                                           QFileDialog::ShowDirsOnly);
  // Qt returns an empty string on Cancel; `path` is then left untouched.
  if (chosen.isEmpty()) return false;
  path = chosen;
  return true;
}

}  // namespace zarno::ui
