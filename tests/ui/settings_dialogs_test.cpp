// AutoMutate, DirectDraw, Animation Properties and Image Settings: small dialogs over settings.

#include <gtest/gtest.h>

#include <initializer_list>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "settings/settings.h"
#include "ui/animation_properties_dialog.h"
#include "ui/auto_mutate_dialog.h"
#include "ui/direct_draw_dialog.h"
#include "ui/image_settings_dialog.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

// Finds the button box by type, so the dialog must contain one with an Ok button. click() runs the
// connected slots before it returns, and callers can check the result on the next line.
void clickOk(QDialog& dialog) { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

TEST(AutoMutateDialogTest, SlidersStepInFiveAndTenSeconds) {
  // The mutate slider counts steps of 5 seconds and the restart slider steps of 10: 35 / 5 gives
  // 7, and 95 / 10 gives 9 with the remainder dropped. The maxima of 12 and 18 steps therefore
  // mean 60 and 180 seconds.
  AutoMutateDialog dialog({35, 95, true}, true);
  EXPECT_EQ(dialog.mutateSlider()->maximum(), 12);
  EXPECT_EQ(dialog.restartSlider()->maximum(), 18);
  EXPECT_EQ(dialog.mutateSlider()->value(), 7);
  EXPECT_EQ(dialog.restartSlider()->value(), 9);
  EXPECT_TRUE(dialog.songChangeCheck()->isEnabled());
  EXPECT_TRUE(dialog.songChangeCheck()->isChecked());
  // 95 seconds come back as 90: the slider holds whole steps.
  EXPECT_EQ(dialog.choice().autoRestartSeconds, 90);
  EXPECT_EQ(dialog.choice().autoMutateSeconds, 35);

  // One key press is one step, downwards towards the longer times.
  dialog.show();
  // Seven steps become eight, which is 40 seconds. A plain QSlider lowers its value on Down, so
  // this also guards the reversed direction.
  QTest::keyClick(dialog.mutateSlider(), Qt::Key_Down);
  EXPECT_EQ(dialog.choice().autoMutateSeconds, 40);
  // End jumps to the maximum, 18 steps of 10 seconds.
  QTest::keyClick(dialog.restartSlider(), Qt::Key_End);
  EXPECT_EQ(dialog.choice().autoRestartSeconds, 180);

  // The second argument tells whether there is a playlist; without one the song change box is
  // disabled.
  AutoMutateDialog withoutPlaylist({0, 0, false}, false);
  EXPECT_FALSE(withoutPlaylist.songChangeCheck()->isEnabled());
  EXPECT_EQ(withoutPlaylist.mutateSlider()->value(), 0);
}

TEST(DirectDrawDialogTest, ListsTheModesAndReturnsTheChoice) {
  const std::vector<visual::DisplayMode> modes = {{320, 240}, {640, 480}, {1920, 1080}};
  DirectDrawDialog dialog(modes, {1, false, true});
  ASSERT_EQ(dialog.modeList()->count(), 3);
  EXPECT_EQ(dialog.modeList()->itemText(2), "1920x1080");
  EXPECT_EQ(dialog.modeList()->currentIndex(), 1);
  EXPECT_FALSE(dialog.bootCheck()->isChecked());
  EXPECT_TRUE(dialog.blendCheck()->isChecked());
  dialog.modeList()->setCurrentIndex(2);
  dialog.bootCheck()->setChecked(true);
  const DirectDrawChoice chosen = dialog.choice();
  EXPECT_EQ(chosen.modeIndex, 2);
  EXPECT_TRUE(chosen.bootDirectDraw);

  // Without full-screen modes nothing is shown and the mode stays.
  DirectDrawDialog none({}, {4, true, true});
  EXPECT_EQ(none.modeList()->count(), 0);
  EXPECT_FALSE(none.bootCheck()->isChecked());
  EXPECT_EQ(none.choice().modeIndex, 4);
}

TEST(AnimationPropertiesDialogTest, SecondsAreFramesOverRate) {
  struct Case {
    const char* frames;
    const char* fps;
    const char* seconds;
  };
  // The result has one decimal and is padded to four characters, so 25 / 10 gives " 2.5" while
  // 1000 / 3 fills five as "333.3". A rate of zero gives 0.0 instead of a division, and so do
  // empty or non-numeric frames.
  for (const Case& c : {Case{"25", "10", " 2.5"}, Case{"50", "10", " 5.0"}, Case{"1000", "3", "333.3"},
                        Case{"25", "0", " 0.0"}, Case{"", "10", " 0.0"}, Case{"x", "10", " 0.0"}}) {
    EXPECT_EQ(secondsText(c.frames, c.fps), c.seconds) << c.frames << " / " << c.fps;
  }
}

TEST(AnimationPropertiesDialogTest, OkClosesOnlyWithTwoNumbersAboveZero) {
  int frames = 50;
  int fps = 10;
  AnimationPropertiesDialog dialog(frames, fps);
  dialog.show();
  EXPECT_EQ(dialog.secondsLabel()->text(), " 5.0");
  dialog.framesEdit()->clear();
  QTest::keyClicks(dialog.framesEdit(), "25");
  EXPECT_EQ(dialog.secondsLabel()->text(), " 2.5");
  // setText() emits textChanged but not textEdited, so the label has to follow every change and
  // not just typing.
  dialog.fpsEdit()->setText("0");
  EXPECT_EQ(dialog.secondsLabel()->text(), " 0.0");
  clickOk(dialog);
  EXPECT_TRUE(dialog.isVisible());
  // The dialog writes into the caller's variables, and they hold the typed values even though OK
  // was refused. Only the dialog's result tells whether the numbers were accepted.
  EXPECT_EQ(frames, 25);
  EXPECT_EQ(fps, 0);
  dialog.fpsEdit()->setText("30");
  clickOk(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(fps, 30);
}

TEST(ImageSettingsDialogTest, ShowsAndWritesTheFourKeys) {
  settings::Settings current;
  current.imageDirectory = ".";
  current.autoLoadCover = 1;
  current.loadRandomImage = 0;
  current.scaleImage256 = 1;
  int browsed = 0;
  // Stands in for the directory chooser: it receives the current path, replaces it and returns
  // true to report a choice. The setting "." arrives here already resolved to the current
  // directory, as it does in the label.
  ImageSettingsDialog dialog(current, [&](QString& path) {
    ++browsed;
    EXPECT_EQ(path.toStdString(), settings::currentDirectory());
    path = "/chosen/pictures";
    return true;
  });
  EXPECT_EQ(dialog.directoryLabel()->text().toStdString(), settings::currentDirectory());
  EXPECT_TRUE(dialog.coverCheck()->isChecked());
  EXPECT_FALSE(dialog.randomImageCheck()->isChecked());
  dialog.show();
  // The button is looked up by its object name, so "134" must stay the same in the dialog.
  QTest::mouseClick(dialog.findChild<QPushButton*>("134"), Qt::LeftButton);
  EXPECT_EQ(browsed, 1);
  EXPECT_EQ(dialog.directoryLabel()->text(), "/chosen/pictures");
  dialog.randomImageCheck()->setChecked(true);
  dialog.scaleCheck()->setChecked(false);
  settings::Settings written = current;
  // The changes reach the settings through apply(), with no click on OK. The untouched cover box
  // must come back as 1, next to the two boxes that were changed.
  dialog.apply(written);
  EXPECT_EQ(written.imageDirectory, "/chosen/pictures");
  EXPECT_EQ(written.loadRandomImage, 1);
  EXPECT_EQ(written.scaleImage256, 0);
  EXPECT_EQ(written.autoLoadCover, 1);
}

// A caption with a mnemonic leads to a field; one without a field to lead to would show its
// ampersand as it is ("&Number of seconds").
TEST(SettingsDialogsTest, EveryCaptionWithAMnemonicHasAFieldToLeadTo) {
  int frames = 50, fps = 10;
  AnimationPropertiesDialog animation(frames, fps);
  AutoMutateDialog automation({35, 95, true}, true);
  DirectDrawDialog directDraw({{640, 480}}, {0, false, false});
  ImageSettingsDialog images(settings::Settings{}, nullptr);
  // The list type is spelled out because pointers to four different dialog classes give no common
  // type to deduce.
  for (QDialog* dialog : std::initializer_list<QDialog*>{&animation, &automation, &directDraw, &images}) {
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      // In Qt a doubled ampersand is a literal one, so captions containing it are skipped.
      if (label->text().contains('&') && !label->text().contains("&&")) {
        EXPECT_NE(label->buddy(), nullptr) << dialog->windowTitle().toStdString() << ": " << label->text().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace zarno::ui
