#pragma once
// What every dialog, message box and file chooser of the plug-in goes through: they are owned by
// the main window, and the modal counter tells the visualiser while one of them is open, so that
// no automatic bene change happens under the user's hands.

#include <optional>
#include <span>

#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

namespace zarno::ui {

// The caption of every message box and the product's name.
inline constexpr const char* kMessageTitle = "Zarno";

// The main window, recorded when it is created (null before and after it).
void setDialogOwner(QWidget* owner);
QWidget* dialogOwner();

// True while a modal dialog, message box, file chooser or folder browser is open.
bool anyModalOpen();

// Counts one modal window for as long as it lives.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
};

// The program's icon (the application's window icon, or the style's when it has none).
QIcon programIcon();

// Runs `dialog` modally and returns the value it ended with.
int showDialog(QDialog& dialog);

// A message box titled "Zarno" owned by the main window; the button pressed.
QMessageBox::StandardButton showMessage(const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::Icon icon = QMessageBox::Information);

struct FileFilter {
  const char* label;     // as the chooser lists it
  const char* patterns;  // blank-separated; matched without regard to case
};

enum class FileChooserMode { Open, Save };

// The system's file chooser for `mode`, first filter selected, no initial directory; a save
// chooser adds `defaultSuffix` to a name typed without one and asks before overwriting.
std::unique_ptr<QFileDialog> makeFileChooser(const QString& title, std::span<const FileFilter> filters,
                                             const QString& defaultSuffix, FileChooserMode mode);
// Runs such a chooser; the chosen path, or none on Cancel.
std::optional<QString> chooseFile(const QString& title, std::span<const FileFilter> filters,
                                  const QString& defaultSuffix, FileChooserMode mode);

// The folder browser titled "AutoLoad Image Directory", directories only, starting at `path`;
// true and `path` replaced when one was chosen.
bool chooseFolder(QWidget* owner, QString& path);

}  // namespace zarno::ui
