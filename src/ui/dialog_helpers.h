#pragma once
// What every dialog, message box and file chooser of the plug-in goes through: they are owned by
// the main window, and a count of the modal ones tells the visualiser while one of them is open,
// so that no automatic bene change happens under the user's hands. One DialogHelpers belongs to
// the plug-in's windows (the shell keeps it); the user interface reaches it through
// WindowControl::dialogs() and hands it to the dialogs it runs.

#include <atomic>
#include <memory>
#include <optional>
#include <span>

#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

namespace zarno::ui {

// The caption of every message box and the product's name.
inline constexpr const char* kMessageTitle = "Zarno";

struct FileFilter {
  const char* label;     // as the chooser lists it
  const char* patterns;  // blank-separated; matched without regard to case
};

enum class FileChooserMode { Open, Save };

// The program's icon (the application's window icon, or the style's when it has none).
QIcon programIcon();

class DialogHelpers {
 public:
  DialogHelpers() = default;
  DialogHelpers(const DialogHelpers&) = delete;
  DialogHelpers& operator=(const DialogHelpers&) = delete;

  // The main window, recorded when it is created (null before and after it).
  void setOwner(QWidget* owner) { owner_ = owner; }
  QWidget* owner() const { return owner_; }

  // True while a modal dialog, message box, file chooser or folder browser is open.
  bool anyModalOpen() const { return modalCount_.load() > 0; }

  // Counts one modal window for as long as it lives.
  class ModalScope {
   public:
    explicit ModalScope(DialogHelpers& dialogs) : dialogs_(dialogs) { ++dialogs_.modalCount_; }
    ~ModalScope() { --dialogs_.modalCount_; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

   private:
    DialogHelpers& dialogs_;
  };

  // Runs `dialog` modally and returns the value it ended with.
  int showDialog(QDialog& dialog);
  // A message box titled "Zarno" owned by the main window; the button pressed.
  QMessageBox::StandardButton showMessage(const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                          QMessageBox::Icon icon = QMessageBox::Information);
  // The system's file chooser for `mode`, first filter selected, opening in the folder of the
  // file chosen last; a save chooser adds `defaultSuffix` to a name typed without one and asks
  // before overwriting.
  std::unique_ptr<QFileDialog> makeFileChooser(const QString& title, std::span<const FileFilter> filters,
                                               const QString& defaultSuffix, FileChooserMode mode) const;
  // Runs such a chooser; the chosen path, or none on Cancel.
  std::optional<QString> chooseFile(const QString& title, std::span<const FileFilter> filters,
                                    const QString& defaultSuffix, FileChooserMode mode);
  // The folder browser titled "AutoLoad Image Directory", directories only, starting at `path`;
  // true and `path` replaced when one was chosen.
  bool chooseFolder(QWidget* owner, QString& path);

 private:
  QPointer<QWidget> owner_;
  std::atomic<int> modalCount_{0};
  // The folder of the file chosen last, where the next chooser opens (the program's own data
  // directory is rarely where the user keeps pictures and recordings).
  QString lastChosenFolder_;
};

using ModalScope = DialogHelpers::ModalScope;

}  // namespace zarno::ui
