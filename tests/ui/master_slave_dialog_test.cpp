/*
 * Operates the master and slave dialog on real link objects over the loopback address: the tests
 * fill in fields, press OK and then ask the links what was applied. Input that cannot be used must
 * leave the dialog open and the link concerned switched off. Messages reported by the links are
 * collected in Links, apart from the message boxes the dialog shows itself. The last test passes
 * in its own name lookup to show that the event loop runs on during a slow answer.
 */
#include "ui/master_slave_dialog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/dialog_helpers.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

// A loopback port nobody listens on at the moment.
int freePort() {
  // The address is zeroed, so its port is 0 and bind lets the system choose one, which getsockname
  // then reads back. Closing the socket gives the port up again: the number is unused at that
  // moment but not reserved.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// Both callbacks capture this object's address, so a Links must stay where it was made. The list
// is declared before the links and therefore outlives them, which lets them report messages until
// they are gone.
struct Links {
  std::vector<net::LinkMessage> messages;
  net::MasterLink master{[this](const net::LinkMessage& m) { messages.push_back(m); }};
  net::SlaveLink slave{[this](const net::LinkMessage& m) { messages.push_back(m); }};
};

TEST(MasterSlaveDialogTest, PortFieldsThatAreNoPortKeepTheDialogOpenAndChangeNothing) {
  struct Case {
    const char* text;
    std::optional<int> port;
  };
  // Blanks around the number are dropped, but anything else beside the digits refuses the field.
  // The range is 1 to 65535, so 0 and 65536 fail just outside it.
  for (const Case& c : {Case{"51000", 51000}, Case{" 8080 ", 8080}, Case{"", std::nullopt}, Case{"abc", std::nullopt},
                        Case{"12ab", std::nullopt}, Case{"-5", std::nullopt}, Case{"0", std::nullopt},
                        Case{"65536", std::nullopt}, Case{"65535", 65535}}) {
    EXPECT_EQ(parsePortField(c.text), c.port) << c.text;
  }

  Links links;
  DialogHelpers dialogs;
  MasterSlaveDialog dialog(dialogs, links.master, links.slave);
  dialog.show();
  EXPECT_EQ(dialog.portEdit()->text(), "51000");
  // The slave is ticked, so OK would have something to start; only the unreadable port stops it.
  dialog.slaveCheck()->setChecked(true);
  dialog.portEdit()->setText("fifty");
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(links.slave.enabled());
  EXPECT_FALSE(links.slave.listening());
}

TEST(MasterSlaveDialogTest, OkStartsTheSlaveOnTheTypedPortAndTheMasterToTheTypedMachine) {
  Links links;
  DialogHelpers dialogs;
  // The slave listens on this port and the master sends to the same one, because the dialog has a
  // single port field for both.
  const int port = freePort();
  MasterSlaveDialog dialog(dialogs, links.master, links.slave);
  dialog.show();
  dialog.slaveCheck()->setChecked(true);
  dialog.masterCheck()->setChecked(true);
  dialog.machineEdit()->setText("127.0.0.1");
  dialog.portEdit()->setText(QString::number(port));
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(links.slave.listening());
  // The bound port is compared, not just the stored one, to show that the slave really listens
  // where the field says.
  EXPECT_EQ(links.slave.boundPort(), port);
  EXPECT_TRUE(links.master.enabled());
  EXPECT_EQ(links.master.port(), port);
  EXPECT_TRUE(links.messages.empty());

  // Opened again it shows that state; unticking the slave stops it.
  MasterSlaveDialog again(dialogs, links.master, links.slave);
  EXPECT_TRUE(again.masterCheck()->isChecked());
  EXPECT_TRUE(again.slaveCheck()->isChecked());
  EXPECT_EQ(again.machineEdit()->text(), "127.0.0.1");
  EXPECT_EQ(again.portEdit()->text(), QString::number(port));
  again.show();
  again.slaveCheck()->setChecked(false);
  again.masterCheck()->setChecked(false);
  again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(links.slave.listening());
  EXPECT_FALSE(links.slave.enabled());
  EXPECT_FALSE(links.master.enabled());
}

TEST(MasterSlaveDialogTest, AMachineThatCannotBeFoundShowsUnableToInitializeMaster) {
  Links links;
  DialogHelpers dialogs;
  MasterSlaveDialog dialog(dialogs, links.master, links.slave);
  dialog.show();
  dialog.masterCheck()->setChecked(true);
  // Names under .invalid are reserved never to resolve, so the lookup fails on any network.
  dialog.machineEdit()->setText("no-such-host.invalid");
  std::string title;
  std::string text;
  // The answer must be waiting before OK is clicked, as the click does not return until the box is
  // closed.
  testing::answerMessageBox(QMessageBox::Ok, &title, &text, &dialog);
  // The modal answer runs inside the message box's own loop.
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(title, "Zarno");
  EXPECT_EQ(text, "Unable to Initialize Master");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(links.master.enabled());
  // The link reports the failed lookup through its own callback, in addition to the dialog's
  // message box.
  ASSERT_EQ(links.messages.size(), 1u);
  EXPECT_EQ(links.messages[0].caption, "gethostbyname() failed.");
}

// The slave's one machine to take benes from: shown, applied on OK, and a name that resolves to
// nothing keeps the dialog open with the slave off.
TEST(MasterSlaveDialogTest, TheMachineTheSlaveTakesBenesFromIsShownAndApplied) {
  Links links;
  DialogHelpers dialogs;
  // The name is given to the link before the dialog is built, since the dialog fills its field
  // from there.
  links.slave.rememberAcceptFrom("master.example");
  MasterSlaveDialog dialog(dialogs, links.master, links.slave);
  dialog.show();
  EXPECT_EQ(dialog.acceptFromEdit()->text(), "master.example");
  dialog.slaveCheck()->setChecked(true);
  // The port is a usable one, so the failure that follows can only come from the machine's name.
  dialog.portEdit()->setText(QString::number(freePort()));
  dialog.acceptFromEdit()->setText("no-such-host.invalid");
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(links.slave.listening());
  EXPECT_FALSE(links.slave.enabled());
  ASSERT_EQ(links.messages.size(), 1u);
  EXPECT_EQ(links.messages[0].caption, "gethostbyname() failed.");

  // The same dialog is corrected and confirmed again, so the failed attempt must not have left
  // anything that blocks a second one. The blanks around the address are dropped before it is
  // stored.
  dialog.acceptFromEdit()->setText(" 127.0.0.1 ");
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(links.slave.listening());
  EXPECT_EQ(links.slave.acceptFrom(), "127.0.0.1");

  // Unticked, the field is kept for the next start and the settings.
  MasterSlaveDialog again(dialogs, links.master, links.slave);
  again.show();
  again.slaveCheck()->setChecked(false);
  again.acceptFromEdit()->setText("");
  again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(links.slave.listening());
  EXPECT_EQ(links.slave.acceptFrom(), "");
}

// A mnemonic ticks its box at once, so Enter typed right after it takes the box ticked (Qt's
// animated click would tick it only 100 ms later).
TEST(MasterSlaveDialogTest, AltSThenEnterAtOnceStartsTheSlave) {
  Links links;
  DialogHelpers dialogs;
  // A free port is stored in the link beforehand, so the dialog opens with a usable one and the
  // two keystrokes are all the input needed.
  links.slave.setPort(freePort());
  MasterSlaveDialog dialog(dialogs, links.master, links.slave);
  dialog.show();
  dialog.activateWindow();
  // Without an active window there may be no focus widget to receive the Enter below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);
  // Enter goes to whichever widget has the focus after the mnemonic, as it would for a user
  // typing.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(links.slave.listening());
}

// The resolver may take seconds: meanwhile the event loop runs (here a timer of the user
// interface's thread must fire before the stand-in lookup answers), and OK waits for its answer.
TEST(MasterSlaveDialogTest, MachinesAreLookedUpWhileTheEventLoopRuns) {
  Links links;
  DialogHelpers dialogs;
  // Both this flag and the lookup counter are atomic, because the lookup runs on another thread
  // than the timer.
  std::atomic<bool> ticked{false};
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ticked = true; });
  tick.start(5);
  std::atomic<int> lookups{0};
  auto lookup = [&](const std::string& machine) {
    ++lookups;
    // The ten seconds are a way out: if the event loop were blocked, the timer could never fire
    // and the lookup would end with an error instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ticked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    net::NameLookup answer;
    // The address is given only if the timer has fired and the typed name arrived unchanged, so a
    // successful OK proves both.
    if (ticked && machine == "slow.example") answer.addresses.push_back(htonl(INADDR_LOOPBACK));
    else answer.error = EAI_NONAME;
    return answer;
  };
  MasterSlaveDialog dialog(dialogs, links.master, links.slave, nullptr, lookup);
  dialog.show();
  dialog.masterCheck()->setChecked(true);
  dialog.machineEdit()->setText("slow.example");
  dialog.portEdit()->setText("51234");
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  // The click returns only when the answer has been applied, so the results can be checked at once
  // without waiting.
  EXPECT_EQ(lookups, 1);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(links.master.enabled());
  EXPECT_EQ(links.master.slaveAddress(), 0x7F000001u);
  EXPECT_TRUE(links.messages.empty());
}

}  // namespace
}  // namespace zarno::ui
