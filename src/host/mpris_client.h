#pragma once
// Following the desktop's media player over MPRIS (D-Bus): which track plays, for the plug-in's
// playlist questions, and the transport commands sent on to it. Every call is asynchronous, so a
// player that hangs never stalls the frame loop; answers are those of the latest poll.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace zarno::host {

class MprisClient {
 public:
  explicit MprisClient(QDBusConnection bus = QDBusConnection::sessionBus());

  // Asks the bus which players run and what they play; the answers arrive with the event loop.
  // The host calls this twice a second.
  void poll();

  bool hasPlayer() const { return !player_.isEmpty(); }
  // The bus name of the player followed: the one playing, else the one followed before, else the
  // first by name.
  const QString& player() const { return player_; }
  // -1 without a player; otherwise a number that changes whenever the track does.
  int position() const { return hasPlayer() ? position_ : -1; }
  // The track's local file ("" when it is not a local file), and "Artist - Title".
  const std::string& file() const { return file_; }
  const std::string& title() const { return title_; }

  void previous() { callPlayer("Previous"); }
  void playPause() { callPlayer("PlayPause"); }
  void next() { callPlayer("Next"); }
  // Steps of 0.05 on the player's own volume (0..1).
  void volumeUp() { changeVolume(0.05); }
  void volumeDown() { changeVolume(-0.05); }

 private:
  struct PlayerState {
    QString name;
    bool playing = false;
    QString trackKey, file, title;
    double volume = -1;
  };

  void playersListed(const QStringList& names);
  void stateRead(const PlayerState& state, int generation);
  void callPlayer(const char* method);
  void changeVolume(double step);

  QDBusConnection bus_;
  QObject context_;  // owns the reply watchers
  int generation_ = 0;
  int pending_ = 0;
  QStringList polled_;
  QList<PlayerState> states_;
  QString player_;
  QString trackKey_;
  int position_ = 0;
  std::string file_, title_;
  double volume_ = -1;
};

}  // namespace zarno::host
