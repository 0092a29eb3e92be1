// The dialogs and the link as the visualiser runs them.

#include "ui/dialog_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include <QComboBox>
#include <QImage>
#include <QLabel>

#include <QApplication>
#include <QMessageBox>

#include "shell/visualizer.h"
#include "support/temporary_directory.h"
#include "ui/dialog_helpers.h"
#include "ui/direct_draw_dialog.h"
#include "ui/image_settings_dialog.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

// A visualiser without a host: no playlist.
class HostlessVisualizer : public shell::Visualizer {
 public:
  int32_t playlistPosition() override { return 0; }
  bool hostSupportsPlaylist() override { return false; }
  bool currentPlaylistFile(std::string&) override { return false; }
  bool hostSupportsPlaylistFiles() override { return false; }
  bool currentPlaylistTitle(std::string&) override { return false; }
  // In the test's data directory, not wherever the test runs.
  std::string settingsFilePath() const override {
    const char* home = std::getenv("ZARNO_HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/dialog-commands.ini";
  }
};

TEST(DialogCommandsTest, TheSlavesBeneIsSetOnTheSongCheckTickButNotWhileADialogIsOpen) {
  HostlessVisualizer slave;
  ASSERT_TRUE(slave.slaveLink().prepare(0));
  slave.slaveLink().setEnabled(true);
  ASSERT_TRUE(slave.slaveLink().start());

  HostlessVisualizer master;
  ASSERT_TRUE(master.setBene("x*y+t", "from the master", false));
  ASSERT_TRUE(master.masterLink().configure("127.0.0.1", slave.slaveLink().boundPort()));
  EXPECT_FALSE(sendToSlave(master)) << "not in master mode yet";
  master.masterLink().setEnabled(true);
  ASSERT_TRUE(sendToSlave(master));

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // A modal window holds the bene back.
    ModalScope modal;
    slave.handleTimer(shell::Visualizer::kSongCheckTimerId);
    EXPECT_EQ(slave.parent(), nullptr);
  }
  for (int tick = 0; tick < 50 && slave.parent() == nullptr; ++tick) {
    slave.handleTimer(shell::Visualizer::kSongCheckTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(slave.parent(), nullptr);
  ASSERT_NE(slave.parent()->name(), nullptr);
  EXPECT_EQ(*slave.parent()->name(), "from the master");
  EXPECT_EQ(slave.parent()->beneText(), master.parent()->beneText());
}

// A slave may run unattended: a bene from the master that does not compile leaves the bene shown
// running and says so in a note that waits for nobody; the next good bene is shown.
TEST(DialogCommandsTest, ABeneFromTheMasterThatDoesNotCompileLeavesTheBeneShownRunning) {
  HostlessVisualizer slave;
  ASSERT_TRUE(slave.setBene("x*y", "running", false));
  ASSERT_TRUE(slave.slaveLink().prepare(0));
  slave.slaveLink().setEnabled(true);
  ASSERT_TRUE(slave.slaveLink().start());
  net::MasterLink master;
  ASSERT_TRUE(master.configure("127.0.0.1", slave.slaveLink().boundPort()));
  master.setEnabled(true);
  auto send = [&](const char* name, const char* bene) {
    library::BeneRecord record;
    record.setName(name);
    record.setBene(bene);
    return master.sendBene(record);
  };
  auto tickUntil = [&](const std::function<bool()>& done) {
    for (int tick = 0; tick < 250 && !done(); ++tick) {
      slave.handleTimer(shell::Visualizer::kSongCheckTimerId);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };

  for (const char* broken : {"first broken", "second broken"}) {
    ASSERT_TRUE(send(broken, "x*("));
    ASSERT_TRUE(tickUntil([&] { return slave.noteText().find(broken) != std::string::npos; })) << broken;
    ASSERT_NE(slave.parent(), nullptr);
    EXPECT_EQ(*slave.parent()->name(), "running");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(anyModalOpen());
  }
  EXPECT_NE(slave.noteText().find("does not compile"), std::string::npos) << slave.noteText();
  int notes = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) notes += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible();
  EXPECT_EQ(notes, 1) << "one note, its text replaced";

  ASSERT_TRUE(send("good", "x+y"));
  ASSERT_TRUE(tickUntil([&] { return slave.parent() != nullptr && *slave.parent()->name() == "good"; }));
}

// Opening a picture from another folder makes that folder the image folder: Image Settings shows
// it, and OK without a change keeps it.
TEST(DialogCommandsTest, ImageSettingsShowsTheFolderOfThePictureOpenedLastAndOkKeepsIt) {
  zarno::testing::TemporaryDirectory pictures("pictures");
  ASSERT_TRUE(QImage(QSize(64, 48), QImage::Format_RGB32).save(QString::fromStdString(pictures / "far.jpg")));
  HostlessVisualizer v;
  v.settings().imageDirectory = "/somewhere/old";
  v.sourceImages().setImageDirectory("/somewhere/old");
  v.openSourceImage(pictures / "far.jpg");
  ASSERT_EQ(v.sourceImages().imageDirectory(), pictures.path());
  std::string shown;
  testing::whenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<ImageSettingsDialog*>(modal);
    if (dialog == nullptr) {
        modal->close();
        return;
      }
    shown = dialog->directoryLabel()->text().toStdString();
    dialog->accept();
  });
  setUpImages(v);
  EXPECT_EQ(shown, pictures.path());
  EXPECT_EQ(v.settings().imageDirectory, pictures.path());
  EXPECT_EQ(v.sourceImages().imageDirectory(), pictures.path());
}

// The mode chosen in the DirectDraw dialog is the size the settings keep.
TEST(DialogCommandsTest, TheChosenFullScreenModeIsTheSizeTheSettingsKeep) {
  HostlessVisualizer v;
  ASSERT_TRUE(v.display().initDisplay(QSize(1024, 768)));
  const std::vector<visual::DisplayMode>& modes = v.display().modes();
  for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1024, 768}}) {
    const auto it = std::find_if(modes.begin(), modes.end(),
                                 [&](const visual::DisplayMode& m) { return m.width == width && m.height == height; });
    ASSERT_NE(it, modes.end()) << width << "x" << height;
    const int index = static_cast<int>(it - modes.begin());
    testing::whenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<DirectDrawDialog*>(modal);
      if (dialog == nullptr) {
        modal->close();
        return;
      }
      dialog->modeList()->setCurrentIndex(index);
      dialog->accept();
    });
    setUpDirectDraw(v);
    EXPECT_EQ(v.directDrawMode(), index);
    EXPECT_EQ(v.settings().directDrawWidth, width);
    EXPECT_EQ(v.settings().directDrawHeight, height);
  }
}

}  // namespace
}  // namespace zarno::ui
