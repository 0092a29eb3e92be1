// The dialogs and the link as the visualiser runs them.

#include "ui/dialog_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QMessageBox>

#include "shell/visualizer.h"
#include "ui/dialog_helpers.h"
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
// running and says so in a notice that waits for nobody; the next good bene is shown.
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
    ASSERT_TRUE(tickUntil([&] { return slave.noticeText().find(broken) != std::string::npos; })) << broken;
    ASSERT_NE(slave.parent(), nullptr);
    EXPECT_EQ(*slave.parent()->name(), "running");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(anyModalOpen());
  }
  EXPECT_NE(slave.noticeText().find("does not compile"), std::string::npos) << slave.noticeText();
  int notices = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) notices += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible();
  EXPECT_EQ(notices, 1) << "one notice, its text replaced";

  ASSERT_TRUE(send("good", "x+y"));
  ASSERT_TRUE(tickUntil([&] { return slave.parent() != nullptr && *slave.parent()->name() == "good"; }));
}

}  // namespace
}  // namespace zarno::ui
