/*
 * Checks how a path decides the type of a recording or still picture, and what the dialogs around
 * it offer. The first test calls the type functions directly, the next two build their dialogs
 * without a modal loop and read the widgets, and the last writes real files and looks at their
 * leading bytes.
 */
#include "ui/recording_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QListWidget>
#include <QTest>

#include "media/animation_writer.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

TEST(RecordingDialogsTest, TheExtensionPicksTheFileType) {
  struct Case {
    const char* path;
    int still;
    int animation;
  };
  // Case does not matter, and any ending other than .avi falls back to GIF for animations. In
  // "/a.gif/movie" the dot belongs to the directory; only the still value 0 shows that it was
  // ignored, since GIF is the animation default anyway.
  for (const Case& c : {Case{"/a/pic.gif", 1, media::kGifAnimation}, Case{"/a/PIC.GIF", 1, media::kGifAnimation},
                        Case{"/a/pic.png", 0, media::kGifAnimation}, Case{"/a/movie.avi", 0, media::kAviAnimation},
                        Case{"/a/movie.AvI", 0, media::kAviAnimation}, Case{"/a.gif/movie", 0, media::kGifAnimation}}) {
    EXPECT_EQ(stillTypeForPath(c.path), c.still) << c.path;
    EXPECT_EQ(animationTypeForPath(c.path), c.animation) << c.path;
  }
}

TEST(RecordingDialogsTest, ChoosersOfferTheFiltersAndAddTheDefaultExtension) {
  const DialogHelpers dialogs;
  std::unique_ptr<QFileDialog> chooser =
      dialogs.makeFileChooser(kSaveAnimationTitle, kAnimationFilters, "gif", FileChooserMode::Save);
  EXPECT_EQ(chooser->windowTitle(), "Save Animation As...");
  EXPECT_EQ(chooser->nameFilters(),
            (QStringList{"AVI - Video for Windows (*.avi *.AVI)", "GIF - CompuServe GIF (*.gif *.GIF)", "All Files (*)"}));
  // The first filter is preselected although the suffix is gif, so a name typed without an
  // extension becomes .gif even while AVI is showing.
  EXPECT_EQ(chooser->selectedNameFilter(), "AVI - Video for Windows (*.avi *.AVI)");
  EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(chooser->defaultSuffix(), "gif");
  EXPECT_FALSE(chooser->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST(RecordingDialogsTest, TheEncoderChoiceListsWhatThisMachineCanWrite) {
  EncoderChoiceDialog dialog(media::availableEncoders());
  ASSERT_GE(dialog.list()->count(), 1);
  EXPECT_EQ(dialog.chosen(), media::AviEncoder::Uncompressed);
  dialog.list()->setCurrentRow(dialog.list()->count() - 1);
  EXPECT_EQ(dialog.chosen(), media::availableEncoders().back().encoder);
  // Every name is read whole.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The viewport is measured because the frame and any scroll bar take width away from the list
  // itself.
  for (int row = 0; row < dialog.list()->count(); ++row) {
    const QListWidgetItem* item = dialog.list()->item(row);
    EXPECT_GE(dialog.list()->viewport()->width(), dialog.list()->fontMetrics().horizontalAdvance(item->text()))
        << item->text().toStdString();
  }
}

TEST(RecordingDialogsTest, AStillPictureIsGifOrBmpByItsName) {
  surface::ImageSurface surface;
  ASSERT_TRUE(surface.create(16, 8, 8));
  const char* home = std::getenv("ZARNO_HOME");
  const std::filesystem::path directory = std::filesystem::path(home != nullptr ? home : "/tmp") / "stills";
  std::filesystem::create_directories(directory);
  // A missing or short file leaves zero characters in the string, so the comparison fails cleanly.
  auto firstBytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(3, '\0');
    in.read(bytes.data(), 3);
    return bytes;
  };
  ASSERT_TRUE(writeStillImage(surface, QString::fromStdString((directory / "pic.gif").string())));
  EXPECT_EQ(firstBytes(directory / "pic.gif"), "GIF");
  // The .png name is kept but the content is BMP, whose signature is two bytes long.
  ASSERT_TRUE(writeStillImage(surface, QString::fromStdString((directory / "pic.png").string())));
  EXPECT_EQ(firstBytes(directory / "pic.png").substr(0, 2), "BM");
}

}  // namespace
}  // namespace zarno::ui
