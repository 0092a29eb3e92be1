/*
 * Edits four image settings through three check boxes and a folder label. The constructor copies
 * the settings into the controls, and nothing flows back until the caller invokes apply(), so a
 * cancelled dialog leaves them alone. The folder browser is passed in as a function, which lets
 * the dialog run with another chooser or with none.
 */
#include "ui/image_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarno::ui {

ImageSettingsDialog::ImageSettingsDialog(const settings::Settings& current, FolderChooser chooseFolder, QWidget* parent)
    : QDialog(parent), chooseFolder_(std::move(chooseFolder)) {
  setWindowTitle("Image Settings");
  setObjectName("129");
  cover_ = new QCheckBox("Auto Load cover.jpg from same directory as the current song playing in WinAmp", this);
  cover_->setObjectName(QString::number(kCoverCheckId));
  cover_->setChecked(current.autoLoadCover != 0);
  randomImage_ = new QCheckBox("Load random image on bene mutation from directory:", this);
  randomImage_->setObjectName(QString::number(kRandomImageCheckId));
  randomImage_->setChecked(current.loadRandomImage != 0);
  // "." is shown as the real current directory, so the user sees an actual path; apply() then
  // stores that path in place of the dot.
  const std::string directory = current.imageDirectory == "." ? settings::currentDirectory() : current.imageDirectory;
  directory_ = new QLabel(QString::fromStdString(directory), this);
  directory_->setObjectName(QString::number(kImageDirectoryId));
  directory_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  directory_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* browse = new QPushButton("Browse", this);
  browse->setObjectName(QString::number(kBrowseButtonId));
  connect(browse, &QPushButton::clicked, this, [this] {
    QString path = directory_->text();
    // An empty std::function would throw when called, hence the first test. The chooser works on a
    // local copy, and the label changes only when it reports a choice.
    if (chooseFolder_ && chooseFolder_(path)) directory_->setText(path);
  });
  scale_ = new QCheckBox("Scale images to 256x256", this);
  scale_->setObjectName(QString::number(kScaleCheckId));
  scale_->setChecked(current.scaleImage256 != 0);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* directoryRow = new QHBoxLayout;
  directoryRow->addWidget(directory_, 1);
  directoryRow->addWidget(browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cover_);
  layout->addWidget(randomImage_);
  layout->addLayout(directoryRow);
  layout->addWidget(scale_);
  layout->addWidget(buttons);
}

void ImageSettingsDialog::apply(settings::Settings& settings) const {
  std::string directory = directory_->text().toStdString();
  if (directory.size() > settings::kMaxTextLength) {
    // The limit counts bytes, and a cut may fall inside a UTF-8 character. directory[cut] is the
    // first byte dropped; while it is a continuation byte (10xxxxxx) the cut moves back to the
    // character's start. With a limit of 255 and a two-byte character at bytes 254 and 255, the
    // cut goes from 255 to 254 and the whole character is dropped.
    size_t cut = settings::kMaxTextLength;
    while (cut > 0 && (static_cast<unsigned char>(directory[cut]) & 0xC0) == 0x80) --cut;
    directory.resize(cut);
  }
  settings.imageDirectory = directory;
  // The settings hold these flags as numbers: any non-zero value ticks a box on the way in, and
  // just 0 or 1 is written back.
  settings.scaleImage256 = scale_->isChecked() ? 1 : 0;
  settings.autoLoadCover = cover_->isChecked() ? 1 : 0;
  settings.loadRandomImage = randomImage_->isChecked() ? 1 : 0;
}

}  // namespace zarno::ui
