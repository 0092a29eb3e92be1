#pragma once
// Image Settings (dialog 129): cover pictures from the song's folder, a random picture from the
// image directory on every mutation, and scaling pictures to 256×256.

#include <functional>

#include <QDialog>

#include "settings/settings.h"

class QCheckBox;
class QLabel;

namespace zarno::ui {

inline constexpr int kCoverCheckId = 160;
inline constexpr int kRandomImageCheckId = 156;
inline constexpr int kImageDirectoryId = 166;
inline constexpr int kBrowseButtonId = 134;
inline constexpr int kScaleCheckId = 161;

class ImageSettingsDialog : public QDialog {
 public:
  // Picks a folder starting at the given one; true and the path replaced when one was chosen.
  using FolderChooser = std::function<bool(QString& path)>;

  ImageSettingsDialog(const settings::Settings& current, FolderChooser chooseFolder, QWidget* parent = nullptr);

  // Writes the controls into the four keys of `settings` (the directory at most 255 bytes).
  void apply(settings::Settings& settings) const;

  QCheckBox* coverCheck() const { return cover_; }
  QCheckBox* randomImageCheck() const { return randomImage_; }
  QLabel* directoryLabel() const { return directory_; }
  QCheckBox* scaleCheck() const { return scale_; }

 private:
  FolderChooser chooseFolder_;
  QCheckBox* cover_ = nullptr;
  QCheckBox* randomImage_ = nullptr;
  QLabel* directory_ = nullptr;
  QCheckBox* scale_ = nullptr;
};

}  // namespace zarno::ui
