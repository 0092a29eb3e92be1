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
#include "visual/fake_host_window.h"
#include "support/temporary_directory.h"
#include "ui/dialog_helpers.h"
#include "ui/direct_draw_dialog.h"
#include "ui/image_settings_dialog.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

// No host: no playlist, no sound; the settings in the test's data directory, not wherever the
// test runs.
class NoHost : public visual::HostLink {
 public:
  // The variable is read at each call, so the path follows a ZARNO_HOME that changes during the
  // run.
  std::string settingsFilePath() const override {
    const char* home = std::getenv("ZARNO_HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/dialog-commands.ini";
  }
};

class HostlessVisualizer : public shell::Visualizer {
 public:
  // The link is bound in the constructor, so a test can use the visualiser as soon as it is
  // declared. The visualiser takes the link over.
  HostlessVisualizer() { bind(std::make_unique<NoHost>()); }
};

std::string liveName(const shell::Visualizer& v) { return visual::testing::liveName(v.core()); }

TEST(DialogCommandsTest, TheSlavesBeneIsSetOnTheSongCheckTickButNotWhileADialogIsOpen) {
  HostlessVisualizer slave;
  // Port 0 lets the system pick a free port; the master is given the real one from boundPort()
  // once the slave has started.
  ASSERT_TRUE(slave.core().slaveLink().prepare(0));
  slave.core().slaveLink().setEnabled(true);
  ASSERT_TRUE(slave.core().slaveLink().start());

  HostlessVisualizer master;
  ASSERT_TRUE(master.core().setBene("x*y+t", "from the master", false));
  ASSERT_TRUE(master.core().masterLink().configure("127.0.0.1", slave.core().slaveLink().boundPort()));
  // The address is configured, but sending is refused until the link is also enabled.
  EXPECT_FALSE(sendToSlave(master.core())) << "not in master mode yet";
  master.core().masterLink().setEnabled(true);
  ASSERT_TRUE(sendToSlave(master.core()));

  // The bene needs time to arrive. Without this pause the check under the modal window could pass
  // merely because nothing had been received yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // A modal window holds the bene back.
    ModalScope modal(slave.dialogs());
    slave.handleTimer(visual::kSongCheckTimerId);
    EXPECT_FALSE(slave.core().live());
  }
  // The modal scope has ended, so the same tick may now set the bene. Up to 50 ticks of 20 ms
  // allow it about a second.
  for (int tick = 0; tick < 50 && !slave.core().live(); ++tick) {
    slave.handleTimer(visual::kSongCheckTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(slave.core().live());
  EXPECT_EQ(liveName(slave), "from the master");
  EXPECT_EQ(slave.core().live()->text, master.core().live()->text);
}

// A slave may run unattended: a bene from the master that does not compile leaves the bene shown
// running and says so in a note that waits for nobody; the next good bene is shown.
TEST(DialogCommandsTest, ABeneFromTheMasterThatDoesNotCompileLeavesTheBeneShownRunning) {
  HostlessVisualizer slave;
  ASSERT_TRUE(slave.core().setBene("x*y", "running", false));
  ASSERT_TRUE(slave.core().slaveLink().prepare(0));
  slave.core().slaveLink().setEnabled(true);
  ASSERT_TRUE(slave.core().slaveLink().start());
  // A bare link does the sending, so text that does not compile can go out without first being set
  // in a visualiser.
  net::MasterLink master;
  ASSERT_TRUE(master.configure("127.0.0.1", slave.core().slaveLink().boundPort()));
  master.setEnabled(true);
  auto send = [&](const char* name, const char* bene) {
    library::BeneRecord record;
    record.setName(name);
    record.setBene(bene);
    return master.sendBene(record);
  };
  // Ticks the slave by hand for up to 250 times 20 ms, five seconds. The condition is asked once
  // more at the end, so a change made by the last tick still counts.
  auto tickUntil = [&](const std::function<bool()>& done) {
    for (int tick = 0; tick < 250 && !done(); ++tick) {
      slave.handleTimer(visual::kSongCheckTimerId);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };

  // The two names differ, so waiting for the second one in the note proves that the note was
  // updated and not just left standing.
  for (const char* broken : {"first broken", "second broken"}) {
    ASSERT_TRUE(send(broken, "x*("));
    ASSERT_TRUE(tickUntil([&] { return slave.noteText().find(broken) != std::string::npos; })) << broken;
    EXPECT_EQ(liveName(slave), "running");
    // The note must not be modal: an open modal window would hold back the benes that follow.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(slave.dialogs().anyModalOpen());
  }
  EXPECT_NE(slave.noteText().find("does not compile"), std::string::npos) << slave.noteText();
  int notes = 0;
  // Each visible message box among the top-level windows adds one, since the comparison counts as
  // 0 or 1.
  for (QWidget* widget : QApplication::topLevelWidgets()) notes += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible();
  EXPECT_EQ(notes, 1) << "one note, its text replaced";

  ASSERT_TRUE(send("good", "x+y"));
  ASSERT_TRUE(tickUntil([&] { return liveName(slave) == "good"; }));
}

// Opening a picture from another folder makes that folder the image folder: Image Settings shows
// it, and OK without a change keeps it.
TEST(DialogCommandsTest, ImageSettingsShowsTheFolderOfThePictureOpenedLastAndOkKeepsIt) {
  zarno::testing::TemporaryDirectory pictures("pictures");
  ASSERT_TRUE(QImage(QSize(64, 48), QImage::Format_RGB32).save(QString::fromStdString(pictures / "far.jpg")));
  HostlessVisualizer v;
  // A different folder is set beforehand, so the dialog can only show the new one if opening the
  // picture changed it.
  v.core().changeSettings([](settings::Settings& s) { s.imageDirectory = "/somewhere/old"; });
  v.core().openSourceImage(pictures / "far.jpg");
  ASSERT_EQ(v.core().imageDirectory(), pictures.path());
  std::string shown;
  // The hook is set before setUpImages, which blocks until its dialog is closed.
  testing::whenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<ImageSettingsDialog*>(modal);
    if (dialog == nullptr) {
        // An unexpected modal is closed, so the test fails on the empty `shown` instead of
        // hanging.
        modal->close();
        return;
      }
    shown = dialog->directoryLabel()->text().toStdString();
    dialog->accept();
  });
  setUpImages(v.core(), v);
  EXPECT_EQ(shown, pictures.path());
  EXPECT_EQ(v.core().settings().imageDirectory, pictures.path());
  EXPECT_EQ(v.core().imageDirectory(), pictures.path());
}

// The mode chosen in the DirectDraw dialog is the size the settings keep.
TEST(DialogCommandsTest, TheChosenFullScreenModeIsTheSizeTheSettingsKeep) {
  HostlessVisualizer v;
  ASSERT_TRUE(v.display().initDisplay(QSize(1024, 768)));
  const std::vector<visual::DisplayMode>& modes = v.display().modes();
  // The size changes between the two rounds, so the second cannot pass on what the first one
  // stored.
  for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1024, 768}}) {
    const auto it = std::find_if(modes.begin(), modes.end(),
                                 [&](const visual::DisplayMode& m) { return m.width == width && m.height == height; });
    ASSERT_NE(it, modes.end()) << width << "x" << height;
    // The row in the dialog's list is the mode's index in modes(), and directDrawMode() reports
    // the same number.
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
    setUpDirectDraw(v.core(), v);
    EXPECT_EQ(v.directDrawMode(), index);
    EXPECT_EQ(v.core().settings().directDrawWidth, width);
    EXPECT_EQ(v.core().settings().directDrawHeight, height);
  }
}

}  // namespace
}  // namespace zarno::ui
