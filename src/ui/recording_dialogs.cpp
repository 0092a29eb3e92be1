/*
 * Gathers what a recording needs through a chain of dialogs, and picks the format of a recording
 * or still picture from the extension of its file name. chooseRecording() runs the file chooser,
 * then the properties dialog, then EncoderChoiceDialog for AVI, giving up at the first cancel.
 * Still pictures take two calls: chooseStillImagePath() gets the name and writeStillImage() writes
 * the surface to it.
 */
#include "ui/recording_dialogs.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "media/animation_writer.h"
#include "media/image_writer.h"
#include "ui/animation_properties_dialog.h"

namespace zarno::ui {
namespace {

// These values go to createStillWriter() as its type argument, so they must match its numbering.
constexpr int kBmpStill = 0;
constexpr int kGifStill = 1;

}  // namespace

// suffix() is the text after the last dot, so "a.bmp.GIF" is a GIF, while a name without an
// extension falls back to BMP.
int stillTypeForPath(const QString& path) {
  return QFileInfo(path).suffix().compare("gif", Qt::CaseInsensitive) == 0 ? kGifStill : kBmpStill;
}

int animationTypeForPath(const QString& path) {
  return QFileInfo(path).suffix().compare("avi", Qt::CaseInsensitive) == 0 ? media::kAviAnimation
                                                                           : media::kGifAnimation;
}

EncoderChoiceDialog::EncoderChoiceDialog(std::vector<media::AviEncoderInfo> encoders, QWidget* parent)
    : QDialog(parent), encoders_(std::move(encoders)) {
  setWindowTitle("Video Compression");
  list_ = new QListWidget(this);
  for (const media::AviEncoderInfo& info : encoders_) {
    // The length is passed explicitly, so the name need not end in a null character.
    list_->addItem(QString::fromUtf8(info.name.data(), static_cast<qsizetype>(info.name.size())));
  }
  if (!encoders_.empty()) list_->setCurrentRow(0);
  // Wide enough for the longest name: encoder names differ in their last words.
  list_->setMinimumWidth(list_->sizeHintForColumn(0) + 2 * list_->frameWidth() +
                         list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

std::optional<media::AviEncoder> EncoderChoiceDialog::chosen() const {
  const int row = list_->currentRow();
  // Rows follow the order of encoders_, so the row indexes the vector directly; sorting the list
  // would break that. With no encoders the current row is -1 and the result is empty.
  if (row < 0 || row >= static_cast<int>(encoders_.size())) return std::nullopt;
  return encoders_[static_cast<size_t>(row)].encoder;
}

std::optional<RecordingRequest> chooseRecording(DialogHelpers& dialogs, int& frames, int& fps) {
  const std::optional<QString> path = dialogs.chooseFile(kSaveAnimationTitle, kAnimationFilters, "gif", FileChooserMode::Save);
  if (!path) return std::nullopt;
  RecordingRequest request{*path, animationTypeForPath(*path)};
  {
    AnimationPropertiesDialog properties(frames, fps, dialogs.owner());
    if (dialogs.showDialog(properties) != QDialog::Accepted) return std::nullopt;
  }
  // A GIF request skips this step and keeps the encoder's default value, Uncompressed.
  if (request.type == media::kAviAnimation) {
    EncoderChoiceDialog encoders(media::availableEncoders(), dialogs.owner());
    if (dialogs.showDialog(encoders) != QDialog::Accepted) return std::nullopt;
    const std::optional<media::AviEncoder> encoder = encoders.chosen();
    // Pressing OK on an empty list ends here, and counts as a cancel.
    if (!encoder) return std::nullopt;
    request.encoder = *encoder;
  }
  return request;
}

std::optional<QString> chooseStillImagePath(DialogHelpers& dialogs) {
  return dialogs.chooseFile(kSaveImageTitle, kImageFilters, "bmp", FileChooserMode::Save);
}

bool writeStillImage(const surface::ImageSurface& surface, const QString& path) {
  // An empty surface is turned away before a writer is created, so no file is touched.
  if (surface.isEmpty() || surface.header() == nullptr) return false;
  std::unique_ptr<media::ImageWriter> writer = media::createStillWriter(stillTypeForPath(path));
  return writer != nullptr && writer->write(path.toStdString(), surface.block(), {});
}

}  // namespace zarno::ui
