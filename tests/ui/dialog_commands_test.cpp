// The dialogs and the link as the visualiser runs them.

#include "ui/dialog_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// Runs a real master and slave over loopback. The bene travels in two stages: sendToSlave brings
// it to the slave's link, and a later song check tick makes it the slave's parent.
TEST(DialogCommandsTest, TheSlavesBeneIsSetOnTheSongCheckTickButNotWhileADialogIsOpen) {
  HostlessVisualizer slave;
  // Port 0 lets the system choose a free port, so the slave must be started before boundPort can
  // tell the master where to connect.
  ASSERT_TRUE(slave.slaveLink().prepare(0));
  slave.slaveLink().setEnabled(true);
  ASSERT_TRUE(slave.slaveLink().start());

  HostlessVisualizer master;
  ASSERT_TRUE(master.setBene("x*y+t", "from the master", false));
  ASSERT_TRUE(master.masterLink().configure("127.0.0.1", slave.slaveLink().boundPort()));
  EXPECT_FALSE(sendToSlave(master)) << "not in master mode yet";
  master.masterLink().setEnabled(true);
  ASSERT_TRUE(sendToSlave(master));

  // Gives the message time to arrive, so that the missing parent below is due to the open modal
  // and not to a late delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // A modal window holds the bene back.
    ModalScope modal;
    slave.handleTimer(shell::Visualizer::kSongCheckTimerId);
    EXPECT_EQ(slave.parent(), nullptr);
  }
  // Ticks up to 50 times, 20 ms apart, and stops as soon as the bene is set.
  for (int tick = 0; tick < 50 && slave.parent() == nullptr; ++tick) {
    slave.handleTimer(shell::Visualizer::kSongCheckTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(slave.parent(), nullptr);
  ASSERT_NE(slave.parent()->name(), nullptr);
  EXPECT_EQ(*slave.parent()->name(), "from the master");
  EXPECT_EQ(slave.parent()->beneText(), master.parent()->beneText());
}

}  // namespace
}  // namespace zarno::ui
