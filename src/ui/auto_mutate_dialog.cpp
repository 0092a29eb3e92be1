/*
 * Turns a set of seconds into slider positions and back. The constructor divides each time by its
 * step size and sliderGroup builds the slider for it; choice multiplies the positions again. The
 * result is read from the live controls, so the caller asks for it while the dialog object still
 * exists.
 */
#include "ui/auto_mutate_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/dialog_helpers.h"

namespace zarno::ui {
namespace {

// 12 steps of 5 seconds reach 60 seconds, which puts one of the seven labels at every second step.
constexpr int kMutateSteps = 12;
// 18 steps of 10 seconds reach 180 seconds, with a label at every sixth step.
constexpr int kRestartSteps = 18;

// A vertical trackbar from "Never" at the top down to its last label, the labels spread beside it.
QGroupBox* sliderGroup(const QString& title, QSlider*& slider, int id, int steps, const QStringList& labels,
                       int position, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  slider = new QSlider(Qt::Vertical, group);
  slider->setObjectName(QString::number(id));
  slider->setRange(0, steps);
  // A vertical slider has its minimum at the bottom; inverted, 0 stands at the top beside "Never".
  // The controls are inverted with it, so that the Up key still moves the handle up.
  slider->setInvertedAppearance(true);
  slider->setInvertedControls(true);
  slider->setTickPosition(QSlider::TicksRight);
  slider->setTickInterval(1);
  slider->setPageStep(1);
  // A time beyond the scale ends at its last step: 300 seconds come in as position 60 and show as
  // 12, which choice returns as 60 seconds.
  slider->setValue(std::clamp(position, 0, steps));
  slider->setMinimumHeight(160);
  auto* labelColumn = new QVBoxLayout;
  for (qsizetype i = 0; i < labels.size(); ++i) {
    if (i > 0) labelColumn->addStretch();
    labelColumn->addWidget(new QLabel(labels[i], group));
  }
  auto* layout = new QHBoxLayout(group);
  layout->addWidget(slider);
  layout->addLayout(labelColumn);
  return group;
}

}  // namespace

AutoMutateDialog::AutoMutateDialog(const AutoMutateChoice& current, bool songChangeAvailable, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("AutoMutate Settings");
  setObjectName("115");
  // The division rounds down to a whole step: 13 seconds become position 2 and read back as 10.
  QGroupBox* mutateGroup =
      sliderGroup("Auto-Mutate every", mutate_, kMutateSliderId, kMutateSteps,
                  {"Never", "10 seconds", "20 seconds", "30 seconds", "40 seconds", "50 seconds", "60 seconds"},
                  current.autoMutateSeconds / kMutateStepSeconds, this);
  QGroupBox* restartGroup = sliderGroup("Reset to random saved bene", restart_, kRestartSliderId, kRestartSteps,
                                        {"Never", "1 minute", "2 minutes", "3 minutes"},
                                        current.autoRestartSeconds / kRestartStepSeconds, this);
  songChange_ = new QCheckBox("&Reset to random saved bene on song change", this);
  songChange_->setObjectName(QString::number(kSongChangeCheckId));
  // Disabling leaves the check mark alone, so choice returns the stored setting even where the
  // host cannot use it.
  songChange_->setEnabled(songChangeAvailable);
  songChange_->setChecked(current.resetOnSongChange);

  auto* icon = new QLabel(this);
  icon->setPixmap(programIcon().pixmap(32, 32));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* sliders = new QHBoxLayout;
  sliders->addWidget(mutateGroup);
  sliders->addWidget(restartGroup);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(icon);
  bottom->addWidget(songChange_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(sliders);
  layout->addLayout(bottom);
  layout->addWidget(buttons);
}

AutoMutateChoice AutoMutateDialog::choice() const {
  return {mutate_->value() * kMutateStepSeconds, restart_->value() * kRestartStepSeconds, songChange_->isChecked()};
}

}  // namespace zarno::ui
