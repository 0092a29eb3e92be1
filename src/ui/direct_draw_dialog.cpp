/*
 * Shows the current choice in a mode list and two check boxes, and turns them back into a choice
 * when asked. The constructor keeps the starting choice in initial_, and choice() lays the
 * controls' values over it. OK and Cancel only set the dialog's result, so a caller has to check
 * that result before using choice().
 */
#include "ui/direct_draw_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zarno::ui {

DirectDrawDialog::DirectDrawDialog(const std::vector<visual::DisplayMode>& modes, const DirectDrawChoice& current,
                                   QWidget* parent)
    : QDialog(parent), initial_(current) {
  setWindowTitle("DirectDraw Settings");
  setObjectName("119");
  modes_ = new QComboBox(this);
  modes_->setObjectName(QString::number(kModeListId));
  blend_ = new QCheckBox("Smooth &Transitions between benes in DirectDraw mode", this);
  blend_->setObjectName(QString::number(kBlendCheckId));
  boot_ = new QCheckBox("&Startup in Direct Draw Mode", this);
  boot_->setObjectName(QString::number(kBootCheckId));
  if (!modes.empty()) {
    for (const visual::DisplayMode& mode : modes) modes_->addItem(QString::asprintf("%dx%d", mode.width, mode.height));
    // The list position doubles as the mode index, so the list must keep the order of modes. An
    // index outside the list is skipped, and the combo box then stays on its first entry: with
    // three modes, index 7 shows entry 0.
    if (current.modeIndex >= 0 && current.modeIndex < modes_->count()) modes_->setCurrentIndex(current.modeIndex);
    boot_->setChecked(current.bootDirectDraw);
    blend_->setChecked(current.blendInDirectDraw);
  }
  auto* modeLabel = new QLabel("&Mode", this);
  modeLabel->setBuddy(modes_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(modeLabel);
  modeRow->addWidget(modes_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(modeRow);
  layout->addWidget(blend_);
  layout->addWidget(new QLabel("(May slow down DirectDraw rendering)", this));
  layout->addWidget(boot_);
  layout->addWidget(buttons);
}

DirectDrawChoice DirectDrawDialog::choice() const {
  DirectDrawChoice chosen = initial_;
  // currentIndex() is -1 for an empty list, and storing that would lose the caller's index.
  if (modes_->currentIndex() >= 0) chosen.modeIndex = modes_->currentIndex();
  chosen.bootDirectDraw = boot_->isChecked();
  chosen.blendInDirectDraw = blend_->isChecked();
  return chosen;
}

}  // namespace zarno::ui
