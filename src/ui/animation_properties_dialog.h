#pragma once
// Animation Properties (dialog 128): how many frames a recording has and how many it plays per
// second; the length in seconds follows the two as they are typed.

#include <optional>

#include <QDialog>

class QLabel;
class QLineEdit;

namespace zarno::ui {

inline constexpr int kFramesEditId = 158;
inline constexpr int kFpsEditId = 153;
inline constexpr int kSecondsLabelId = 159;

// A whole decimal number as the fields hold it (blanks around it allowed), or none.
std::optional<int> parseNumberField(const QString& text);
// The seconds text for the two fields: frames ÷ rate as "%4.1f", "0.0" in that form when either
// is not a number or the rate is not above 0.
QString secondsText(const QString& frames, const QString& fps);

class AnimationPropertiesDialog : public QDialog {
 public:
  // The dialog stores both numbers in `frames` and `fps` on every OK, and closes only when both
  // are numbers above 0.
  AnimationPropertiesDialog(int& frames, int& fps, QWidget* parent = nullptr);

  QLineEdit* framesEdit() const { return frames_; }
  QLineEdit* fpsEdit() const { return fps_; }
  QLabel* secondsLabel() const { return seconds_; }

 private:
  void confirm();

  int& frameCount_;
  int& frameRate_;
  QLineEdit* frames_ = nullptr;
  QLineEdit* fps_ = nullptr;
  QLabel* seconds_ = nullptr;
};

}  // namespace zarno::ui
