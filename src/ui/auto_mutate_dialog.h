#pragma once
// AutoMutate Settings (dialog 115): how often the bene mutates by itself (steps of 5 seconds),
// how often it is replaced by a random saved bene (steps of 10 seconds), and whether a new song
// brings a random saved bene.

#include <QDialog>

class QCheckBox;
class QSlider;

namespace zarno::ui {

inline constexpr int kMutateSliderId = 131;
inline constexpr int kRestartSliderId = 136;
inline constexpr int kSongChangeCheckId = 142;
inline constexpr int kMutateStepSeconds = 5;
inline constexpr int kRestartStepSeconds = 10;

struct AutoMutateChoice {
  int autoMutateSeconds = 0;
  int autoRestartSeconds = 0;
  bool resetOnSongChange = false;
};

class AutoMutateDialog : public QDialog {
 public:
  // `songChangeAvailable`: the host can tell song changes (the check box is enabled).
  AutoMutateDialog(const AutoMutateChoice& current, bool songChangeAvailable, QWidget* parent = nullptr);

  // The settings the controls show.
  AutoMutateChoice choice() const;

  QSlider* mutateSlider() const { return mutate_; }
  QSlider* restartSlider() const { return restart_; }
  QCheckBox* songChangeCheck() const { return songChange_; }

 private:
  QSlider* mutate_ = nullptr;
  QSlider* restart_ = nullptr;
  QCheckBox* songChange_ = nullptr;
};

}  // namespace zarno::ui
