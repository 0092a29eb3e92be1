#include "ui/dialog_helpers.h"

#include <atomic>

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QStringList>

namespace zarno::ui {
namespace {

QPointer<QWidget> owner;
std::atomic<int> modalCount{0};

QString filterText(const FileFilter& filter) {
  // Qt matches case-sensitively on Linux: offer both cases of each pattern.
  QStringList patterns;
  for (const QString& pattern : QString::fromLatin1(filter.patterns).split(' ', Qt::SkipEmptyParts)) {
    patterns << pattern.toLower();
    if (pattern.toUpper() != pattern.toLower()) patterns << pattern.toUpper();
  }
  return QString::fromLatin1(filter.label) + " (" + patterns.join(' ') + ")";
}

}  // namespace

void setDialogOwner(QWidget* widget) { owner = widget; }

QWidget* dialogOwner() { return owner; }

bool anyModalOpen() { return modalCount.load() > 0; }

ModalScope::ModalScope() { ++modalCount; }

ModalScope::~ModalScope() { --modalCount; }

QIcon programIcon() {
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) return icon;
  return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

int showDialog(QDialog& dialog) {
  ModalScope modal;
  return dialog.exec();
}

QMessageBox::StandardButton showMessage(const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon) {
  QMessageBox box(icon, kMessageTitle, text, buttons, dialogOwner());
  ModalScope modal;
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

namespace {

// The folder of the file chosen last, where the next chooser opens (the program's own data
// directory is rarely where the user keeps pictures and recordings).
QString& lastChosenFolder() {
  static QString folder;
  return folder;
}

}  // namespace

std::unique_ptr<QFileDialog> makeFileChooser(const QString& title, std::span<const FileFilter> filters,
                                             const QString& defaultSuffix, FileChooserMode mode) {
  auto chooser = std::make_unique<QFileDialog>(dialogOwner(), title);
  if (!lastChosenFolder().isEmpty()) chooser->setDirectory(lastChosenFolder());
  QStringList names;
  for (const FileFilter& filter : filters) names << filterText(filter);
  chooser->setNameFilters(names);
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

std::optional<QString> chooseFile(const QString& title, std::span<const FileFilter> filters,
                                  const QString& defaultSuffix, FileChooserMode mode) {
  std::unique_ptr<QFileDialog> chooser = makeFileChooser(title, filters, defaultSuffix, mode);
  if (showDialog(*chooser) != QDialog::Accepted || chooser->selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = chooser->selectedFiles().front();
  lastChosenFolder() = QFileInfo(chosen).absolutePath();
  return chosen;
}

bool chooseFolder(QWidget* parent, QString& path) {
  ModalScope modal;
  const QString chosen = QFileDialog::getExistingDirectory(parent, "AutoLoad Image Directory", path,
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  path = chosen;
  return true;
}

}  // namespace zarno::ui
