#pragma once
// What starts a recording and saves a still picture: the file choosers, the Animation
// Properties dialog and, for AVI files, the choice of the encoder this machine can write.

#include <optional>
#include <span>
#include <vector>

#include <QDialog>
#include <QString>

#include "media/avi_writer.h"
#include "surface/image_surface.h"
#include "ui/dialog_helpers.h"

class QListWidget;

namespace zarno::ui {

inline constexpr FileFilter kImageFilters[] = {
    {"BMP - Bitmaps", "*.BMP"},
    {"GIF - CompuServe GIF", "*.GIF"},
    {"All Files", "*"},
};
inline constexpr FileFilter kAnimationFilters[] = {
    {"AVI - Video for Windows", "*.AVI"},
    {"GIF - CompuServe GIF", "*.GIF"},
    {"All Files", "*"},
};
inline constexpr const char* kSaveImageTitle = "Save Image As...";
inline constexpr const char* kSaveAnimationTitle = "Save Animation As...";

// The still writer type for a chosen name: 1 (GIF) when its extension is GIF in any case, else
// 0 (BMP).
int stillTypeForPath(const QString& path);
// The animation type: AVI when the extension is AVI in any case, else GIF.
int animationTypeForPath(const QString& path);

// The encoders an AVI recording can use, the first selected.
class EncoderChoiceDialog : public QDialog {
 public:
  explicit EncoderChoiceDialog(std::vector<media::AviEncoderInfo> encoders, QWidget* parent = nullptr);
  std::optional<media::AviEncoder> chosen() const;
  QListWidget* list() const { return list_; }

 private:
  std::vector<media::AviEncoderInfo> encoders_;
  QListWidget* list_ = nullptr;
};

struct RecordingRequest {
  QString path;
  int type = 0;  // media::kGifAnimation or media::kAviAnimation
  media::AviEncoder encoder = media::AviEncoder::Uncompressed;
};

// The save chooser (default extension gif), the Animation Properties dialog over `frames` and
// `fps`, and for AVI the encoder; none when any of them is cancelled.
std::optional<RecordingRequest> chooseRecording(DialogHelpers& dialogs, int& frames, int& fps);

// The save chooser for a still picture (default extension bmp); none on Cancel.
std::optional<QString> chooseStillImagePath(DialogHelpers& dialogs);
// Writes the surface's picture to `path` as GIF or BMP by the name's extension; not reported.
bool writeStillImage(const surface::ImageSurface& surface, const QString& path);

}  // namespace zarno::ui
