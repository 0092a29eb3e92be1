#pragma once
// DirectDraw Settings (dialog 119): the full-screen mode, smooth transitions in full screen and
// starting in full screen. Nothing is saved here; the settings reach the file at the next save.

#include <vector>

#include <QDialog>

#include "visual/display_modes.h"

class QCheckBox;
class QComboBox;

namespace zarno::ui {

inline constexpr int kModeListId = 141;
inline constexpr int kBlendCheckId = 167;
inline constexpr int kBootCheckId = 157;

struct DirectDrawChoice {
  int modeIndex = 0;
  bool bootDirectDraw = false;
  bool blendInDirectDraw = true;
};

class DirectDrawDialog : public QDialog {
 public:
  // An empty mode list (no full screen on this display) leaves the list and the boxes empty.
  DirectDrawDialog(const std::vector<visual::DisplayMode>& modes, const DirectDrawChoice& current,
                   QWidget* parent = nullptr);

  // The choice the controls show; the mode index stays as it was when nothing is selected.
  DirectDrawChoice choice() const;

  QComboBox* modeList() const { return modes_; }
  QCheckBox* blendCheck() const { return blend_; }
  QCheckBox* bootCheck() const { return boot_; }

 private:
  DirectDrawChoice initial_;
  QComboBox* modes_ = nullptr;
  QCheckBox* blend_ = nullptr;
  QCheckBox* boot_ = nullptr;
};

}  // namespace zarno::ui
