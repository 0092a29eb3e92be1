/*
 * Edits two numbers that belong to the caller, a frame count and a rate, and shows the playing
 * time they give. The live label and the OK button read the fields through the same parser, so
 * they agree on what counts as a number. The caller's integers are held by reference and must
 * outlive the dialog. They are written on OK, not while typing, so Cancel leaves them as the last
 * OK press left them.
 */
#include "ui/animation_properties_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zarno::ui {

// Besides letters and an empty field, a fraction such as "1.5" or a value too large for an int
// gives none; " 12 " gives 12.
std::optional<int> parseNumberField(const QString& text) {
  bool isNumber = false;
  const int value = text.trimmed().toInt(&isNumber, 10);
  if (!isNumber) return std::nullopt;
  return value;
}

QString secondsText(const QString& frames, const QString& fps) {
  const std::optional<int> count = parseNumberField(frames);
  const std::optional<int> rate = parseNumberField(fps);
  // The count becomes a double before the division, so 100 frames at 30 give 3.3 and not 3.0.
  const double seconds = count && rate && *rate > 0 ? static_cast<double>(*count) / *rate : 0.0;
  return QString::asprintf("%4.1f", seconds);
}

AnimationPropertiesDialog::AnimationPropertiesDialog(int& frames, int& fps, QWidget* parent)
    : QDialog(parent), frameCount_(frames), frameRate_(fps) {
  // The title as the product has always spelled it.
  setWindowTitle("Animation Propeties");
  setObjectName("128");
  frames_ = new QLineEdit(QString::number(frames), this);
  frames_->setObjectName(QString::number(kFramesEditId));
  fps_ = new QLineEdit(QString::number(fps), this);
  fps_->setObjectName(QString::number(kFpsEditId));
  // Digits only, as a number edit takes them.
  for (QLineEdit* edit : {frames_, fps_}) edit->setValidator(new QIntValidator(0, 1000000, edit));
  seconds_ = new QLabel(secondsText(frames_->text(), fps_->text()), this);
  seconds_->setObjectName(QString::number(kSecondsLabelId));
  auto update = [this] { seconds_->setText(secondsText(frames_->text(), fps_->text())); };
  connect(frames_, &QLineEdit::textChanged, this, update);
  connect(fps_, &QLineEdit::textChanged, this, update);

  auto* form = new QFormLayout;
  auto* framesLabel = new QLabel("&Frames", this);
  framesLabel->setBuddy(frames_);
  auto* fpsLabel = new QLabel("&Frames per second", this);
  fpsLabel->setBuddy(fps_);
  form->addRow(framesLabel, frames_);
  form->addRow(fpsLabel, fps_);
  // The seconds are worked out, not typed: the caption has no mnemonic to lead to a field.
  form->addRow(new QLabel("Number of seconds", this), seconds_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { confirm(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// A field that does not parse is stored as 0: an empty frame count beside a rate of 30 leaves 0
// and 30 with the caller, and the dialog stays open.
void AnimationPropertiesDialog::confirm() {
  const std::optional<int> frames = parseNumberField(frames_->text());
  const std::optional<int> fps = parseNumberField(fps_->text());
  // Both are stored at once, as typed; only a usable pair closes the dialog.
  frameCount_ = frames.value_or(0);
  frameRate_ = fps.value_or(0);
  // The validator lets 0 through, so the lower limit has to be tested here.
  if (frames && fps && *frames > 0 && *fps > 0) accept();
}

}  // namespace zarno::ui
