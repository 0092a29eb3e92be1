#include "net/slave_link.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/record_text.h"
#include "link_test_peer.h"
#include "net/master_link.h"

namespace zarno::net {
namespace {

using namespace std::chrono_literals;
using testing::connectLoopback;
using testing::sendText;
using testing::waitForRecord;

struct Recorder {
  std::vector<LinkMessage> messages;
  LinkMessageSink sink() {
    return [this](const LinkMessage& message) { messages.push_back(message); };
  }
};

// The listener's log, written from its thread.
struct LogRecorder {
  std::mutex mutex;
  std::vector<std::string> lines;
  LinkLogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard guard(mutex);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex);
    return lines;
  }
};

library::BeneRecord namedRecord(std::string_view name, std::string_view bene) {
  library::BeneRecord record;
  record.setName(name);
  record.setBene(bene);
  record.setCreator("master");
  return record;
}

// A slave listening on a port the system chose, and a master aimed at it.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(slave.prepare(0));
    slave.setEnabled(true);
    ASSERT_TRUE(slave.start());
    port = slave.boundPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(master.configure("127.0.0.1", port));
    master.setEnabled(true);
  }

  Recorder slaveMessages;
  LogRecorder slaveLog;
  Recorder masterMessages;
  SlaveLink slave{slaveMessages.sink(), slaveLog.sink()};
  MasterLink master{masterMessages.sink()};
  int port = 0;
};

TEST_F(LinkTest, ARecordSentByTheMasterBecomesThePendingRecordOnce) {
  ASSERT_TRUE(master.sendBene(namedRecord("sent", "x*y")));
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "sent");
  EXPECT_EQ(received->beneTextOrEmpty(), "x*y");
  EXPECT_EQ(received->creatorText(), "master");
  EXPECT_EQ(slave.takePendingRecord(), nullptr);
  EXPECT_TRUE(slaveMessages.messages.empty());
  EXPECT_TRUE(masterMessages.messages.empty());
}

TEST_F(LinkTest, OfTwoQuickSendsTheLaterStays) {
  ASSERT_TRUE(master.sendBene(namedRecord("first", "x")));
  ASSERT_TRUE(master.sendBene(namedRecord("second", "y")));
  // Both connections are read to their end before the pending record is looked at.
  std::this_thread::sleep_for(300ms);
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "second");
}

TEST_F(LinkTest, TheLaterConnectionWinsEvenWhenTheEarlierFinishesLast) {
  const int earlier = connectLoopback(port);
  const int later = connectLoopback(port);
  ASSERT_GE(earlier, 0);
  ASSERT_GE(later, 0);
  const std::string earlierText = library::recordText(namedRecord("earlier", "x"));
  ASSERT_TRUE(sendText(earlier, earlierText.substr(0, 10)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(sendText(later, library::recordText(namedRecord("later", "y"))));
  ::close(later);
  ASSERT_NE(waitForRecord(slave), nullptr);
  ASSERT_TRUE(sendText(earlier, earlierText.substr(10)));
  ::close(earlier);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(slave.takePendingRecord(), nullptr) << "the earlier send must not replace the later one";
}

TEST_F(LinkTest, ALongRecordInPiecesCutInsideLinesIsParsedInOrder) {
  std::string bene;
  for (int i = 0; bene.size() < 6000; ++i) bene += "x*" + std::to_string(i) + "+";
  bene += "y";
  const std::string text = library::recordText(namedRecord("long one", bene));
  // By the master, which sends it at once, and by a peer that pauses inside the name and the
  // bene lines so that they arrive in separate receives.
  ASSERT_TRUE(master.sendBene(namedRecord("long one", bene)));
  std::unique_ptr<library::BeneRecord> sent = waitForRecord(slave);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->beneTextOrEmpty(), bene);

  const int peer = connectLoopback(port);
  ASSERT_GE(peer, 0);
  const size_t cuts[] = {0, 3, 2000, 4500, 6010, text.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    ASSERT_TRUE(sendText(peer, std::string_view(text).substr(cuts[i], cuts[i + 1] - cuts[i])));
    std::this_thread::sleep_for(40ms);
  }
  ::close(peer);
  std::unique_ptr<library::BeneRecord> pieces = waitForRecord(slave);
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->nameText(), "long one");
  EXPECT_EQ(pieces->beneTextOrEmpty(), bene);
  EXPECT_EQ(pieces->creatorText(), "master");
}

TEST_F(LinkTest, ALastLineWithoutLineFeedEndsWithTheConnection) {
  const int peer = connectLoopback(port);
  ASSERT_TRUE(sendText(peer, "name=short\nbene=x\nend"));
  ::close(peer);
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "short");
}

TEST_F(LinkTest, AHalfRecordIsNotFinishedByTheNextConnection) {
  const int half = connectLoopback(port);
  ASSERT_TRUE(sendText(half, "name=half\nbene=x\n"));
  ::close(half);
  std::this_thread::sleep_for(100ms);
  const int rest = connectLoopback(port);
  ASSERT_TRUE(sendText(rest, "end\n\n"));
  ::close(rest);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(slave.takePendingRecord(), nullptr);
}

TEST_F(LinkTest, TurningTheSlaveOffEndsTheListenerSilentlyAndFreesThePort) {
  const int silent = connectLoopback(port);  // a connection that is open at that moment
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(50ms);
  slave.setEnabled(false);
  EXPECT_FALSE(slave.listening());
  EXPECT_FALSE(slave.enabled());
  EXPECT_TRUE(slaveMessages.messages.empty());
  EXPECT_TRUE(slaveLog.taken().empty());
  EXPECT_LT(connectLoopback(port), 0) << "nobody listens any more";
  ::close(silent);

  // The same port again at once.
  ASSERT_TRUE(slave.prepare(port));
  slave.setEnabled(true);
  ASSERT_TRUE(slave.start());
  ASSERT_TRUE(master.sendBene(namedRecord("again", "x")));
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "again");
}

TEST_F(LinkTest, ANewPortWorksAtOnceAndTheOldOneIsClosed) {
  // A record taken before the switch: the new listener's records must still count as later.
  for (const char* name : {"before 1", "before 2"}) {
    ASSERT_TRUE(master.sendBene(namedRecord(name, "x")));
    std::unique_ptr<library::BeneRecord> before = waitForRecord(slave);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->nameText(), name);
  }
  const int oldPort = port;
  ASSERT_TRUE(slave.prepare(0));
  EXPECT_FALSE(slave.listening());
  ASSERT_TRUE(slave.start());
  const int newPort = slave.boundPort();
  ASSERT_NE(newPort, oldPort);
  EXPECT_LT(connectLoopback(oldPort), 0);
  ASSERT_TRUE(master.configure("127.0.0.1", newPort));
  ASSERT_TRUE(master.sendBene(namedRecord("new port", "x")));
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "new port");
}

TEST_F(LinkTest, APortInUseIsRefusedWithTheBindMessage) {
  Recorder messages;
  SlaveLink second(messages.sink());
  ASSERT_TRUE(second.prepare(port));
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.listening());
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0],
            (LinkMessage{"bind(sock) failed", std::to_string(EADDRINUSE) + " is the error: port " + std::to_string(port) +
                                                  " is in use by another program; choose another in Options \u2192 Master Slave."}));
  // The first slave is not disturbed.
  ASSERT_TRUE(master.sendBene(namedRecord("still", "x")));
  EXPECT_NE(waitForRecord(slave), nullptr);
}

// Nothing a stranger does reaches the user: a silent peer is closed after the receive time-out
// and a resetting one at once, each with a line in the log, and the master's records go on.
TEST_F(LinkTest, SilentAndResettingPeersAreDroppedWithALogLineWhileTheMastersRecordsGoOn) {
  const int silent = connectLoopback(port);
  ASSERT_GE(silent, 0);
  const int resetting = connectLoopback(port);
  ASSERT_TRUE(sendText(resetting, "name=reset\nbene=x"));
  const linger abort{1, 0};
  ::setsockopt(resetting, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(resetting);
  ASSERT_TRUE(master.sendBene(namedRecord("meanwhile", "x")));
  std::unique_ptr<library::BeneRecord> meanwhile = waitForRecord(slave);
  ASSERT_NE(meanwhile, nullptr);
  EXPECT_EQ(meanwhile->nameText(), "meanwhile");

  pollfd closed{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&closed, 1, SlaveLink::kReceiveTimeoutMs + 5000), 1);
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  ::close(silent);
  ASSERT_TRUE(master.sendBene(namedRecord("after", "y")));
  std::unique_ptr<library::BeneRecord> after = waitForRecord(slave);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->nameText(), "after");
  EXPECT_TRUE(slave.listening());
  EXPECT_TRUE(slaveMessages.messages.empty());
  const std::vector<std::string> lines = slaveLog.taken();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("closed the connection from 127.0.0.1:") && line.ends_with(": nothing received for 10 s");
  })) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.ends_with(": Connection reset by peer");
  })) << ::testing::PrintToString(lines);
}

// What the slave does with a record sent from `source`: "refused" once its log says it closed
// that very connection unread, or the name of the record once it arrives.
std::string answerTo(SlaveLink& slave, LogRecorder& log, int port, uint32_t source, std::string_view name) {
  const int peer = connectLoopback(port, source);
  if (peer < 0) return "no connection";
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string refused = ":" + std::to_string(ntohs(local.sin_port)) + ": SlaveAcceptFrom names another machine";
  sendText(peer, library::recordText(namedRecord(name, "x")));
  ::close(peer);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto record = slave.takePendingRecord()) return std::string(record->nameText());
    const std::vector<std::string> lines = log.taken();
    if (std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(refused); })) {
      return slave.takePendingRecord() == nullptr ? "refused" : "refused, and taken all the same";
    }
    std::this_thread::sleep_for(5ms);
  }
  return "no answer";
}

TEST_F(LinkTest, SlaveAcceptFromTakesRecordsOnlyFromTheMachineItNames) {
  constexpr uint32_t kOther = 0x7F000002;  // 127.0.0.2, a second loopback address
  ASSERT_TRUE(slave.setAcceptFrom("127.0.0.2"));
  EXPECT_EQ(slave.acceptFrom(), "127.0.0.2");
  EXPECT_EQ(answerTo(slave, slaveLog, port, 0, "from 127.0.0.1"), "refused");
  EXPECT_EQ(answerTo(slave, slaveLog, port, kOther, "from 127.0.0.2"), "from 127.0.0.2");

  // A name that resolves to nothing lets nobody in, and says why.
  EXPECT_FALSE(slave.setAcceptFrom("no-such-host.invalid"));
  ASSERT_EQ(slaveMessages.messages.size(), 1u);
  EXPECT_EQ(slaveMessages.messages[0].caption, "gethostbyname() failed.");
  EXPECT_EQ(answerTo(slave, slaveLog, port, kOther, "nobody"), "refused");
  ASSERT_TRUE(slave.setAcceptFrom("localhost"));
  EXPECT_EQ(answerTo(slave, slaveLog, port, 0, "from localhost"), "from localhost");
  ASSERT_TRUE(slave.setAcceptFrom(""));
  EXPECT_EQ(answerTo(slave, slaveLog, port, kOther, "from anyone"), "from anyone");
}

// Heap bytes in use (0 under ASan, which keeps its own books).
size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A hostile storm on loopback: random bytes, half records, floods beyond the connection limit,
// peers that stay silent, resets and bare connects, bounded in count and time.
TEST_F(LinkTest, AHostileStormLeavesTheSlaveListeningWithFlatMemory) {
  int connections = 10000;
  if (const char* override = std::getenv("ZARNO_LINK_STORM_CONNECTIONS")) connections = std::atoi(override);
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + 60s;
  std::mt19937 random(1);
  std::vector<char> noise(8192);
  std::deque<int> silent;
  constexpr size_t kSilentPeers = 2 * SlaveLink::kMaxConnections;
  size_t baseline = 0;
  size_t peak = 0;
  size_t mostOpen = 0;
  int made = 0;

  for (; made < connections && std::chrono::steady_clock::now() < deadline; ++made) {
    if (made == 200) baseline = heapInUse();
    if (made > 200 && made % 100 == 0) peak = std::max(peak, heapInUse());
    mostOpen = std::max(mostOpen, slave.openConnectionCount());
    const int peer = connectLoopback(port);
    if (peer < 0) continue;
    switch (made % 6) {
      case 0: {  // random bytes, line feeds and NULs included
        for (char& c : noise) c = static_cast<char>(random());
        sendText(peer, std::string_view(noise.data(), 1 + random() % noise.size()));
        break;
      }
      case 1:  // half a record, cut inside its bene line
        sendText(peer, library::recordText(namedRecord("half", "x*y+t")).substr(0, 5 + random() % 20));
        break;
      case 2: {  // a flood past what one connection may carry, as far as the buffers take it
        ::fcntl(peer, F_SETFL, O_NONBLOCK);
        std::string flood(kMaxConnectionBytes + 4096, 'a');
        for (size_t i = 1; i < flood.size(); i += 61) flood[i] = '\n';
        ::send(peer, flood.data(), flood.size(), MSG_NOSIGNAL);
        break;
      }
      case 3:  // silent: stays open without a byte
        silent.push_back(peer);
        if (silent.size() > kSilentPeers) {
          ::close(silent.front());
          silent.pop_front();
        }
        continue;
      case 4: {  // a reset in the middle of a record
        sendText(peer, "name=reset\nbene=x");
        const linger abort{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
      }
      case 5:  // connects and leaves at once
        break;
    }
    ::close(peer);
  }
  EXPECT_GE(made, std::min(connections, 1000)) << "the storm ended early at its time limit";
  RecordProperty("connections", made);
  RecordProperty("heapGrowthAtPeak", static_cast<int>(peak > baseline ? peak - baseline : 0));
  EXPECT_TRUE(slave.listening());
  EXPECT_LE(mostOpen, SlaveLink::kMaxConnections);

  // With the silent peers still open, a real master still gets through.
  slave.takePendingRecord();
  ASSERT_TRUE(master.sendBene(namedRecord("after the storm", "x^y")));
  std::unique_ptr<library::BeneRecord> received = waitForRecord(slave);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->nameText(), "after the storm");
  for (int peer : silent) ::close(peer);

  // Nothing for the user to answer, and a few lines a second in the log, not thousands.
  EXPECT_TRUE(slaveMessages.messages.empty()) << "the listener never calls the sink";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  EXPECT_LE(slaveLog.taken().size(), static_cast<size_t>(SlaveLink::kLogLinesPerSecond * (seconds.count() + 2)));

  // Memory stays flat: what the slave holds is bounded by its connection limit.
  constexpr size_t kAllowedGrowth = 4 * 1024 * 1024;
  EXPECT_LE(peak, baseline + kAllowedGrowth);
  EXPECT_LE(heapInUse(), baseline + kAllowedGrowth);
}

}  // namespace
}  // namespace zarno::net
