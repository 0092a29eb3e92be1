/*
 * Learns over D-Bus which media player to follow and keeps its track and volume for callers to
 * read without waiting. A poll runs in two rounds: the bus lists its names, then the players among
 * them are all asked for their properties at once. pending_ counts the replies still out, and the
 * one that brings it to zero makes the choice and refreshes the cached fields.
 */
#include "host/mpris_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace zarno::host {
namespace {

const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A player that has not answered by then is taken as gone for this poll.
constexpr int kReplyTimeoutMs = 400;

// A nested D-Bus container arrives as an undecoded QDBusArgument, which toMap() alone would turn
// into an empty map.
QVariantMap asMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

QStringList asStrings(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
  return value.toStringList();
}

}  // namespace

MprisClient::MprisClient(QDBusConnection bus) : bus_(std::move(bus)) {}

void MprisClient::poll() {
  // The call is dropped while replies of the last poll are out; each of its two rounds ends within
  // about 400 ms.
  if (!bus_.isConnected() || pending_ > 0) return;
  QDBusMessage list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
  ++pending_;
  // context_ is both parent and receiver, so destroying the client drops the watchers and no
  // callback runs on a dead object.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(list, kReplyTimeoutMs), &context_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    --pending_;
    const QDBusPendingReply<QStringList> reply = *w;
    QStringList players;
    if (!reply.isError()) {
      for (const QString& name : reply.value())
        if (name.startsWith(kPlayerPrefix)) players.push_back(name);
    }
    players.sort();
    playersListed(players);
  });
}

void MprisClient::playersListed(const QStringList& names) {
  ++generation_;
  polled_ = names;
  states_.clear();
  // No reply will come to finish this poll, so an empty state goes in by hand and clears the
  // player.
  if (names.isEmpty()) {
    stateRead({}, generation_);
    return;
  }
  const int generation = generation_;
  for (const QString& name : names) {
    QDBusMessage get = QDBusMessage::createMethodCall(name, kObjectPath, kProperties, QStringLiteral("GetAll"));
    get << kPlayerInterface;
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, kReplyTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this, name, generation](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      --pending_;
      // On an error the name stays empty: stateRead() then stores nothing but still lets the poll
      // end.
      PlayerState state;
      const QDBusPendingReply<QVariantMap> reply = *w;
      if (!reply.isError()) {
        const QVariantMap properties = reply.value();
        state.name = name;
        state.playing = properties.value(QStringLiteral("PlaybackStatus")).toString() == QStringLiteral("Playing");
        if (properties.contains(QStringLiteral("Volume"))) state.volume = properties.value(QStringLiteral("Volume")).toDouble();
        const QVariantMap metadata = asMap(properties.value(QStringLiteral("Metadata")));
        const QUrl url(metadata.value(QStringLiteral("xesam:url")).toString());
        if (url.isLocalFile()) state.file = url.toLocalFile();
        const QString title = metadata.value(QStringLiteral("xesam:title")).toString();
        const QString artist = asStrings(metadata.value(QStringLiteral("xesam:artist"))).join(QStringLiteral(", "));
        if (!title.isEmpty()) {
          state.title = artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
        } else if (!url.isEmpty()) {
          state.title = url.fileName();
        }
        // The title is part of the key because a radio stream can change songs under one id and
        // URL.
        state.trackKey = metadata.value(QStringLiteral("mpris:trackid")).toString() + QLatin1Char('\n') +
                         url.toString() + QLatin1Char('\n') + state.title;
      }
      stateRead(state, generation);
    });
  }
}

void MprisClient::stateRead(const PlayerState& state, int generation) {
  if (generation != generation_) return;
  if (!state.name.isEmpty()) states_.push_back(state);
  if (pending_ > 0) return;
  // Every player of this poll has answered (or failed to): pick the one to follow.
  const PlayerState* chosen = nullptr;
  for (const PlayerState& s : states_)
    if (s.playing && !chosen) chosen = &s;
  // With nothing playing, the player already followed is kept, so a pause does not jump to another
  // idle one.
  for (const PlayerState& s : states_)
    if (!chosen && s.name == player_) chosen = &s;
  if (!chosen && !states_.isEmpty()) chosen = &states_.front();
  if (!chosen) {
    // trackKey_ may stay: with player_ empty, the next player found differs by name and moves
    // position_ on.
    player_.clear();
    file_.clear();
    title_.clear();
    return;
  }
  // Only a change of player or track counts, say from 4 to 5; the same song seen again keeps its
  // number.
  if (chosen->name != player_ || chosen->trackKey != trackKey_) ++position_;
  player_ = chosen->name;
  trackKey_ = chosen->trackKey;
  file_ = chosen->file.toStdString();
  title_ = chosen->title.toStdString();
  volume_ = chosen->volume;
}

void MprisClient::callPlayer(const char* method) {
  if (!hasPlayer()) return;
  bus_.asyncCall(QDBusMessage::createMethodCall(player_, kObjectPath, kPlayerInterface, QString::fromLatin1(method)), kReplyTimeoutMs);
}

void MprisClient::changeVolume(double step) {
  if (!hasPlayer() || volume_ < 0) return;
  // The cached volume moves at once, so two quick steps from 0.50 reach 0.60 without a poll
  // between; 0.98 plus 0.05 stops at 1.
  volume_ = std::clamp(volume_ + step, 0.0, 1.0);
  QDBusMessage set = QDBusMessage::createMethodCall(player_, kObjectPath, kProperties, QStringLiteral("Set"));
  // Set takes a variant, hence the QDBusVariant; a bare double would give the call the wrong
  // signature.
  set << kPlayerInterface << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(volume_));
  bus_.asyncCall(set, kReplyTimeoutMs);
}

}  // namespace zarno::host
