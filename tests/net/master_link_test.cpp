/*
 * The tests run a MasterLink against real loopback sockets and check both the text that arrives
 * and the messages the link leaves. A link is configured, switched on with setEnabled and then
 * given records through sendBene, which returns before the connection's outcome is known. Errors
 * found during the call itself reach the sink passed to the constructor. A connect that fails
 * later is collected with takeMessage, so those checks first wait for waitUntilIdle.
 */
#include "net/master_link.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "library/ole_date.h"
#include "link_test_peer.h"

namespace zarno::net {
namespace {

using testing::loopback;

// The sink captures this, so a Recorder must stay in place and outlive the link that holds the
// sink; the tests declare it before the MasterLink for that reason.
struct Recorder {
  std::vector<LinkMessage> messages;
  LinkMessageSink sink() {
    return [this](const LinkMessage& message) { messages.push_back(message); };
  }
};

// A bare listening socket on a free loopback port that reads one connection to its end.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port, which getsockname reads back below. The checks are
    // EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections into this queue before accept is called, so a test can send
    // first and call readConnection afterwards on the same thread.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RawListener() { ::close(fd_); }
  int port() const { return port_; }

  // Everything the next connection carries until it is closed (waits at most 5 s).
  std::string readConnection() {
    pollfd waiting{fd_, POLLIN, 0};
    // The placeholder text makes a missing connection fail the caller's comparison readably, where
    // a bare accept would block.
    if (::poll(&waiting, 1, 5000) != 1) return "(no connection)";
    const int connection = ::accept(fd_, nullptr, nullptr);
    std::string text;
    char buffer[1024];
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      // The limit applies to each wait, not to the whole connection. On a timeout the text
      // gathered so far is returned.
      if (::poll(&readable, 1, 5000) != 1) break;
      const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
      if (received <= 0) break;
      text.append(buffer, static_cast<size_t>(received));
    }
    ::close(connection);
    return text;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

library::BeneRecord sampleRecord() {
  library::BeneRecord record;
  record.setName("A&B");
  record.setBene("x^y+1");
  record.setCreator("me");
  record.setCreated(*library::oleDateFromCalendar({2026, 12, 18, 19, 30, 5}));
  return record;
}

TEST(MasterLinkTest, ConfigureResolvesNamesAndDottedAddresses) {
  struct Case {
    const char* machine;
    uint32_t address;
  };
  for (const Case& c : {Case{"127.0.0.1", 0x7F000001}, Case{"localhost", 0x7F000001}, Case{"127.1.2.3", 0x7F010203}}) {
    Recorder recorder;
    MasterLink master(recorder.sink());
    EXPECT_TRUE(master.configure(c.machine, 51234)) << c.machine;
    EXPECT_EQ(master.slaveAddress(), c.address) << c.machine;
    EXPECT_EQ(master.port(), 51234);
    EXPECT_EQ(master.slaveMachine(), std::optional<std::string>(c.machine));
    EXPECT_TRUE(recorder.messages.empty());
  }
}

TEST(MasterLinkTest, AnUnknownMachineIsNamedInTheMessageAndKeptAsTyped) {
  Recorder recorder;
  MasterLink master(recorder.sink());
  // The .invalid domain is reserved and never resolves. The message is matched by its ending,
  // which leaves the resolver's own error text open.
  EXPECT_FALSE(master.configure("no-such-host.invalid", 51000));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].caption, "gethostbyname() failed.");
  EXPECT_TRUE(recorder.messages[0].text.ends_with(
      " is the error. Make sure 'no-such-host.invalid' is listed in the hosts file."))
      << recorder.messages[0].text;
  EXPECT_EQ(master.slaveMachine(), std::optional<std::string>("no-such-host.invalid"));
  // A port no dialog lets through is refused without asking the resolver.
  EXPECT_FALSE(master.configure("127.0.0.1", 0));
  EXPECT_FALSE(master.configure("127.0.0.1", 65536));
  // Still one message: a refused port returns false without calling the sink.
  EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST(MasterLinkTest, SendsTheRecordTextAndClosesTheConnection) {
  RawListener slave;
  Recorder recorder;
  MasterLink master(recorder.sink());
  ASSERT_TRUE(master.configure("127.0.0.1", slave.port()));
  const library::BeneRecord record = sampleRecord();
  EXPECT_FALSE(master.sendBene(record)) << "master mode is off";
  master.setEnabled(true);
  ASSERT_TRUE(master.sendBene(record));
  EXPECT_EQ(slave.readConnection(),
            "name=A&B\nbene=x^y+1\ncreator=me\nfileversion=34\ncreationdate=12/18/2026 19:30:05\nend\n\n");
  EXPECT_TRUE(recorder.messages.empty());
}

TEST(MasterLinkTest, FailuresLeaveTheirMessageAndMasterModeStaysOn) {
  Recorder recorder;
  MasterLink master(recorder.sink());
  int port;
  {
    // The listener only supplies a port number; it closes at the end of this block, so a connect
    // to that port is refused.
    RawListener closedSoon;
    port = closedSoon.port();
  }
  ASSERT_TRUE(master.configure("127.0.0.1", port));
  master.setEnabled(true);
  EXPECT_TRUE(master.sendBene(sampleRecord())) << "the send is on its way; it fails later";
  // Without this wait the failure might not be recorded yet when takeMessage looks for it.
  ASSERT_TRUE(master.waitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(master.takeMessage(), (LinkMessage{"Error", "connect() failed"}));
  // A message is handed out once; the second call finds nothing.
  EXPECT_EQ(master.takeMessage(), std::nullopt);
  EXPECT_TRUE(recorder.messages.empty()) << "the sender never calls the sink";
  EXPECT_TRUE(master.enabled());

  library::BeneRecord huge = sampleRecord();
  // The bene alone fills the limit, so the field names and other lines push the record over it.
  // This is refused inside sendBene, hence the false result and the sink message.
  huge.setBene(std::string(kMaxConnectionBytes, 'x'));
  RawListener slave;
  ASSERT_TRUE(master.configure("127.0.0.1", slave.port()));
  EXPECT_FALSE(master.sendBene(huge));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].caption, "Error on send()");
  // The next send tries again.
  ASSERT_TRUE(master.sendBene(sampleRecord()));
  EXPECT_TRUE(slave.readConnection().starts_with("name=A&B\n"));
}

// A connect that waits for a slave whose queue of connections is full holds up nothing: the
// send returns at once, later sends replace the one still waiting, and once the slave takes
// connections again it gets the latest (after the first, when that was already under way).
TEST(MasterLinkTest, ASlaveThatCannotTakeTheConnectionHoldsUpNeitherTheCallerNorTheLatestBene) {
  testing::SilentSlave slave;
  ASSERT_TRUE(slave.full()) << "the queue never filled";
  const int fd = slave.fd();
  const int port = slave.port();

  Recorder recorder;
  MasterLink master(recorder.sink());
  ASSERT_TRUE(master.configure("127.0.0.1", port));
  master.setEnabled(true);
  for (const char* name : {"first", "second", "third"}) {
    library::BeneRecord record = sampleRecord();
    record.setName(name);
    ASSERT_TRUE(master.sendBene(record));
  }
  EXPECT_TRUE(master.busy()) << "the first send still waits for the slave";

  // The slave takes connections again. The blockers give up, so theirs read as empty.
  slave.release();
  std::vector<std::string> received;
  auto receiveUntil = [&](const std::string& last) {
    while (received.empty() || received.back() != last) {
      pollfd waiting{fd, POLLIN, 0};
      // The wait is long because a connect held up by a full queue may be retried only after some
      // seconds.
      if (::poll(&waiting, 1, 15000) != 1) return false;
      const int connection = ::accept(fd, nullptr, nullptr);
      std::string text;
      char buffer[1024];
      for (;;) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 15000) != 1) break;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
      }
      ::close(connection);
      // Blockers' connections carry no bytes and are skipped. Of a record only the first line is
      // kept, such as "name=third".
      if (!text.empty()) received.push_back(text.substr(0, text.find('\n')));
    }
    return true;
  };
  ASSERT_TRUE(receiveUntil("name=third"));
  // A later send, as a sentinel: nothing else was queued in between.
  library::BeneRecord fourth = sampleRecord();
  fourth.setName("fourth");
  ASSERT_TRUE(master.sendBene(fourth));
  // Every record received is kept in order, so a late "second" would show up before "name=fourth".
  ASSERT_TRUE(receiveUntil("name=fourth"));
  const std::vector<std::string> latest{"name=third", "name=fourth"};
  // If "first" was already connecting, "third" replaces "second" behind it; if "first" was itself
  // replaced, "third" arrives alone before "fourth".
  const std::vector<std::string> underWayAndLatest{"name=first", "name=third", "name=fourth"};
  EXPECT_TRUE(received == latest || received == underWayAndLatest)
      << "the second send, replaced while it waited, must not go: " << ::testing::PrintToString(received);
  EXPECT_TRUE(master.waitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(master.takeMessage(), std::nullopt);
  EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
}  // namespace zarno::net
