#pragma once
// The slave end of the link: a listener thread takes connections on the link's port and keeps
// the last complete bene record received until the user interface takes it.
//
// The listener serves several connections at once, so a peer that connects and sends nothing
// cannot keep a master out: each connection is closed after kReceiveTimeoutMs without data or
// after kMaxConnectionBytes, and when kMaxConnections are open the one quiet longest makes room
// for a new one. A slave often runs unattended: a peer that stays silent, resets or fails is
// dropped with a line in the log and nothing for the user to dismiss, and the listener goes on
// taking the master's records. It ends only when the link stops it.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/bene_record.h"
#include "net/link_messages.h"
#include "net/link_wire.h"
#include "net/name_lookup.h"
#include "net/socket_handle.h"

namespace zarno::net {

class SlaveLink {
 public:
  static constexpr int kReceiveTimeoutMs = 10000;
  static constexpr size_t kMaxConnections = 16;
  // Four would do for one master, but a burst of peers overflows so short a queue and the
  // kernel then drops connection requests, so a master behind them waits seconds for its own.
  static constexpr int kListenBacklog = 64;
  static constexpr size_t kReceiveSize = 4096;
  // A storm of failing peers writes a few lines a second to the log, and counts the rest.
  static constexpr int kLogLinesPerSecond = 5;

  // Messages of prepare, start and setAcceptFrom go to `sink` (standard error without one);
  // the listener's lines go to `log` (standard error without one), from the listener's thread.
  explicit SlaveLink(LinkMessageSink sink = {}, LinkLogSink log = {});
  // Stops the listener and drops a pending record.
  ~SlaveLink();
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;

  // Stops a running listener and creates the listening socket for `port` (0 lets the system
  // choose one, for tests); false with a message when the socket cannot be made, and false
  // without one for a port outside 0..65535.
  bool prepare(int port);
  // Binds and listens on any local address and starts the listener; false with a message when
  // the port cannot be had or the machine of rememberAcceptFrom cannot be resolved.
  bool start();
  // Off also stops the listener and closes its socket, so the port is free at once.
  void setEnabled(bool enabled);

  // Takes records only from `machine`, a name or a dotted IPv4 address, resolved now to every
  // IPv4 address it has; connections from anywhere else are closed unread. Empty takes them
  // from anyone. False with the resolver's message when the name cannot be resolved; the link
  // then takes records from nobody until a machine that resolves is set.
  bool setAcceptFrom(std::string_view machine);
  // The same with the resolver's answer for `machine` already had (on another thread).
  bool setAcceptFrom(std::string_view machine, const NameLookup& lookup);
  // Remembers `machine` from the settings without asking the resolver; start resolves it, and
  // does not listen when it cannot.
  void rememberAcceptFrom(std::string_view machine) {
    acceptFrom_ = std::string(machine);
    acceptFromResolved_ = acceptFrom_.empty();
    if (acceptFromResolved_) setAcceptFrom({});
  }
  // As set (from the settings or the setup dialog); empty: anyone.
  const std::string& acceptFrom() const { return acceptFrom_; }

  // The port the setup dialog offers next, from the settings; ignored while listening.
  void setPort(int port) {
    if (!listening()) port_ = port;
  }

  bool enabled() const { return enabled_; }
  int port() const { return port_; }
  bool listening() const { return thread_.joinable(); }
  // The port the listening socket is bound to (host byte order); 0 when not bound.
  int boundPort() const;

  // The last complete record received and not yet taken; of two connections the later one's
  // record wins, whichever finishes first.
  std::unique_ptr<library::BeneRecord> takePendingRecord();

  // Connections the listener holds open now (for tests).
  size_t openConnectionCount() const { return openConnections_.load(); }

 private:
  class Listener;

  void stop();
  void show(const LinkMessage& message) const;
  void offerRecord(std::unique_ptr<library::BeneRecord> record, uint64_t sequence);
  // Whether a peer at this address (network byte order) may send records.
  bool accepts(in_addr_t peer) const;

  LinkMessageSink sink_;
  LinkLogSink log_;
  sockaddr_in listenAddress_{};
  SocketHandle listenSocket_;
  SocketHandle wakeRead_;   // the listener polls it; stop writes to wakeWrite_
  SocketHandle wakeWrite_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> openConnections_{0};
  int port_ = kDefaultLinkPort;
  bool enabled_ = false;
  std::string acceptFrom_;
  bool acceptFromResolved_ = true;

  // Guards what the listener shares with the user interface's thread.
  mutable std::mutex lock_;
  std::unique_ptr<library::BeneRecord> pending_;
  uint64_t newestRecordSequence_ = 0;  // the connection whose record was stored last
  // Numbers the accepted connections in accept order, across listeners, so that a listener
  // started again (another port) does not number its connections below the newest record's.
  // Only the listener touches it, and one listener runs at a time.
  uint64_t connectionsAccepted_ = 0;
  // The addresses records are taken from (network byte order); none: from anyone.
  std::optional<std::vector<in_addr_t>> allowedPeers_;
};

}  // namespace zarno::net
