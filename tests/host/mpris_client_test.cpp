// Following a media player over MPRIS: a small fake player on a private session bus says what
// plays and records the commands it receives.
#include "host/mpris_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include "host/private_servers.h"

namespace zarno::host {
namespace {

// The player side of MPRIS, as much of it as a visualiser touches.
class FakePlayer : public QDBusVirtualObject {
 public:
  // What GetAll reports. Tests change these fields between polls to stage a track change; the fake
  // sends no signal, so the client learns of it only by asking again.
  QString status = QStringLiteral("Playing");
  // The %20 makes the client decode the URL: file() must give "/music/First Song.flac".
  QString url = QStringLiteral("file:///music/First%20Song.flac");
  QString title = QStringLiteral("First");
  QStringList artists = {QStringLiteral("Alpha")};
  QString trackId = QStringLiteral("/track/1");
  double volume = 0.5;
  QStringList calls;

  QString introspect(const QString&) const override { return {}; }
  // Receives the calls to the registered path and records each by name, GetAll included. Returning
  // true tells Qt the message was handled; otherwise Qt would answer with an error itself.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls.push_back(message.member());
    if (message.member() == QStringLiteral("GetAll")) {
      // Wrapped as an object path so that it travels with that D-Bus type and not as a string.
      QVariantMap metadata{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId))},
                           {QStringLiteral("xesam:url"), url},
                           {QStringLiteral("xesam:title"), title},
                           {QStringLiteral("xesam:artist"), artists}};
      QVariantMap properties{{QStringLiteral("PlaybackStatus"), status},
                             {QStringLiteral("Volume"), volume},
                             {QStringLiteral("Metadata"), metadata}};
      connection.send(message.createReply(QVariant::fromValue(properties)));
    } else if (message.member() == QStringLiteral("Set")) {
      // Set carries interface, property name and value, so the value is argument 2, inside a D-Bus
      // variant. The name is not checked: any Set changes the volume.
      volume = message.arguments().value(2).value<QDBusVariant>().variant().toDouble();
      connection.send(message.createReply());
    } else {
      connection.send(message.createReply());
    }
    return true;
  }
};

class MprisClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    // The address stays empty if the bus daemon printed none, so this is checked before
    // connecting.
    ASSERT_FALSE(bus_.address().empty());
    // Player and client get separate connections, so they meet over the bus as two programs would.
    playerBus_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("fake-player"));
    clientBus_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("client"));
    ASSERT_TRUE(playerBus_.isConnected());
    ASSERT_TRUE(clientBus_.isConnected());
  }
  void TearDown() override {
    // Connection names are process-wide, and connecting under a name still in use returns the old
    // connection. Without this the next test would be tied to this test's bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-player"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  }

  void publish(FakePlayer& player, const QString& name) {
    // The object comes before the name: a client that sees the name may call at once and must find
    // something that answers.
    ASSERT_TRUE(playerBus_.registerVirtualObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player));
    ASSERT_TRUE(playerBus_.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name));
  }

  // Polls as the host does until `condition` holds (at most two seconds).
  bool pollUntil(MprisClient& client, const std::function<bool()>& condition) {
    // Client and fake player share this thread, so requests and replies move only while
    // processEvents() runs; poll() alone would never see an answer.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
      client.poll();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (condition()) return true;
    }
    return false;
  }
  // Like pollUntil() but without poll(), so it shows only the effect of what was already sent. A
  // condition that stays false makes it run the event loop for the full two seconds.
  bool processUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000 && !condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
  }

  testing::PrivateSessionBus bus_;
  // QDBusConnection has no default constructor; these unconnected placeholders are replaced in
  // SetUp().
  QDBusConnection playerBus_{QStringLiteral("none")};
  QDBusConnection clientBus_{QStringLiteral("none")};
};

TEST_F(MprisClientTest, AnswersFromThePlayerAndCountsTrackChanges) {
  MprisClient client(clientBus_);
  // No player: no position, so no playlist questions.
  client.poll();
  ASSERT_TRUE(processUntil([&] { return !client.hasPlayer(); }));
  EXPECT_EQ(client.position(), -1);

  FakePlayer player;
  publish(player, QStringLiteral("fake"));
  ASSERT_TRUE(pollUntil(client, [&] { return client.hasPlayer(); }));
  EXPECT_EQ(client.player(), QStringLiteral("org.mpris.MediaPlayer2.fake"));
  EXPECT_EQ(client.file(), "/music/First Song.flac");
  EXPECT_EQ(client.title(), "Alpha - First");
  // The starting number is left open; the test relies only on its being non-negative and on
  // whether it changes.
  const int first = client.position();
  EXPECT_GE(first, 0);

  // The same track polled again keeps its position; another track moves it.
  client.poll();
  // Gives the reply to the last poll two seconds to arrive, so an unchanged position means the
  // same track was seen again.
  processUntil([] { return false; });
  EXPECT_EQ(client.position(), first);
  player.trackId = QStringLiteral("/track/2");
  player.url = QStringLiteral("https://radio.example/stream");
  player.title = QStringLiteral("Second");
  // With no artist the title must stand alone, with no " - " in front.
  player.artists = {};
  ASSERT_TRUE(pollUntil(client, [&] { return client.position() != first; }));
  EXPECT_EQ(client.title(), "Second");
  EXPECT_EQ(client.file(), "");  // not a local file
}

TEST_F(MprisClientTest, TransportCommandsReachThePlayer) {
  FakePlayer player;
  publish(player, QStringLiteral("fake"));
  MprisClient client(clientBus_);
  ASSERT_TRUE(pollUntil(client, [&] { return client.hasPlayer(); }));
  // Drops the GetAll calls made while finding the player. From here nothing polls, so the list can
  // be compared exactly.
  player.calls.clear();
  client.previous();
  client.next();
  client.playPause();
  client.volumeUp();
  ASSERT_TRUE(processUntil([&] { return player.calls.size() >= 4; }));
  EXPECT_EQ(player.calls, (QStringList{QStringLiteral("Previous"), QStringLiteral("Next"), QStringLiteral("PlayPause"), QStringLiteral("Set")}));
  // The fake receives a finished value, not a step, so the client must have kept the 0.5 from its
  // poll and added 0.05. The fake stores the volume in the same call that records "Set", so no
  // further wait is needed.
  EXPECT_DOUBLE_EQ(player.volume, 0.55);
}

}  // namespace
}  // namespace zarno::host
