#pragma once
// Save Bene Expression (dialog 103): the name (a list of the saved names, editable), the
// creator, a live preview of the bene, OK, Cancel and "&Send", which mails the bene under the
// typed name and keeps the dialog open.

#include <functional>
#include <memory>
#include <string>

#include <QBasicTimer>
#include <QDialog>
#include <QFrame>
#include <QImage>

#include "library/bene_library.h"
#include "library/bene_record.h"
#include "render/bene_renderer.h"
#include "surface/image_surface.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zarno::ui {

class DialogHelpers;

// Control ids of the dialog, kept as object names so tests and readers find them.
inline constexpr int kSaveNameId = 110;
inline constexpr int kSaveCreatorId = 139;
inline constexpr int kSaveSendId = 134;
inline constexpr int kSavePreviewId = 115;

// What the preview needs from the visualiser: a fresh copy of the sound data before each frame
// and the source picture benes sample.
struct PreviewSource {
  std::function<void()> copySoundDataForPreview;
  const surface::ImageSurface* sourceImage = nullptr;
};

// The logged-on user's name (at most 256 bytes), or "" when the system does not know it.
std::string loggedOnUserName();

// A sunken frame that repaints every 10 ms through `paintPreview`.
class PreviewControl : public QFrame {
 public:
  static constexpr int kTimerId = 666;
  static constexpr int kIntervalMs = 10;
  using Painter = std::function<void(QPainter& painter, const QRect& area)>;

  PreviewControl(Painter paintPreview, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  Painter paint_;
  QBasicTimer timer_;
};

class SaveBeneDialog : public QDialog {
 public:
  static constexpr int kPreviewSize = 256;
  static constexpr int kPreviewDivisor = 2;

  // `record` is the bene being saved (not changed by the dialog); `mailAddress` receives "&Send".
  SaveBeneDialog(DialogHelpers& dialogs, library::BeneLibrary& library, const library::BeneRecord& record,
                 PreviewSource source, std::string mailAddress, QWidget* parent = nullptr);
  ~SaveBeneDialog() override;

  // The name and creator as typed, at most 255 bytes each.
  std::string typedName() const;
  std::string typedCreator() const;
  bool hasPreview() const { return preview_ != nullptr; }
  // Frames the preview has rendered.
  int previewFrames() const { return previewFrames_; }

  QComboBox* nameBox() const { return name_; }
  QLineEdit* creatorEdit() const { return creator_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* okButton() const { return ok_; }
  PreviewControl* previewControl() const { return previewControl_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The parts of the dialog, in the order they are made.
  void preparePreview();
  void createFields();
  void createButtons();
  void layOut();
  void paintPreview(QPainter& painter, const QRect& area);
  void sendBene();
  void confirm();

  DialogHelpers& dialogs_;
  library::BeneLibrary& library_;
  const library::BeneRecord& record_;
  PreviewSource source_;
  std::string mailAddress_;
  std::unique_ptr<render::BeneRenderer> preview_;
  QImage canvas_;
  int previewFrames_ = 0;
  QComboBox* name_ = nullptr;
  QLineEdit* creator_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* cancel_ = nullptr;
  PreviewControl* previewControl_ = nullptr;
};

// Runs the dialog for `record`; on OK the record takes the typed name and creator and goes into
// the library (replacing a record or tombstone of that name), the library is saved, and true is
// returned with `record` now null and the name it was saved under in `savedName` (when given).
// On Cancel `record` stays with the caller.
bool runSaveDialog(DialogHelpers& dialogs, library::BeneLibrary& library, std::unique_ptr<library::BeneRecord>& record,
                   PreviewSource source, const std::string& mailAddress, std::string* savedName = nullptr);

}  // namespace zarno::ui
