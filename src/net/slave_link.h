#pragma once
// The slave end of the link: a listener thread takes connections on the link's port and keeps
// the last complete bene record received until the user interface takes it.
//
// The listener serves several connections at once, so a peer that connects and sends nothing
// cannot keep a master out: each connection is closed after kReceiveTimeoutMs without data or
// after kMaxConnectionBytes, and when kMaxConnections are open the one quiet longest makes room
// for a new one. A failed receive closes that connection only; the listener ends only when the
// link stops it. Messages of the listener are queued for the user interface's thread.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "library/bene_record.h"
#include "net/link_messages.h"
#include "net/link_wire.h"
#include "net/socket_handle.h"

namespace zarno::net {

class SlaveLink {
 public:
  static constexpr int kReceiveTimeoutMs = 10000;
  static constexpr size_t kMaxConnections = 16;
  // Messages beyond these wait for nobody: a storm of failing peers shows a few, not thousands.
  static constexpr size_t kMaxQueuedMessages = 4;
  // Four would do for one master, but a burst of peers overflows so short a queue and the
  // kernel then drops connection requests, so a master behind them waits seconds for its own.
  static constexpr int kListenBacklog = 64;
  static constexpr size_t kReceiveSize = 4096;

  // Messages of prepare and start go to `sink` (standard error without one); the listener's
  // are queued for takeMessage.
  explicit SlaveLink(LinkMessageSink sink = {});
  // Stops the listener and drops a pending record.
  ~SlaveLink();
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;

  // Stops a running listener and creates the listening socket for `port` (0 lets the system
  // choose one, for tests); false with a message when the socket cannot be made, and false
  // without one for a port outside 0..65535.
  bool prepare(int port);
  // Binds and listens on any local address and starts the listener; false with a message when
  // the port cannot be had.
  bool start();
  // Off also stops the listener and closes its socket, so the port is free at once.
  void setEnabled(bool enabled);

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
  // The oldest message of the listener not yet shown.
  std::optional<LinkMessage> takeMessage();

  // Connections the listener holds open now (for tests).
  size_t openConnectionCount() const { return openConnections_.load(); }

 private:
  struct Connection;

  void stop();
  void show(const LinkMessage& message) const;
  void listen();
  void queueMessage(LinkMessage message);
  void offerRecord(std::unique_ptr<library::BeneRecord> record, uint64_t sequence);

  LinkMessageSink sink_;
  sockaddr_in listenAddress_{};
  SocketHandle listenSocket_;
  SocketHandle wakeRead_;   // the listener polls it; stop writes to wakeWrite_
  SocketHandle wakeWrite_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> openConnections_{0};
  int port_ = kDefaultLinkPort;
  bool enabled_ = false;

  // Guards what the listener shares with the user interface's thread.
  mutable std::mutex lock_;
  std::unique_ptr<library::BeneRecord> pending_;
  uint64_t newestRecordSequence_ = 0;  // the connection whose record was stored last
  // Numbers the accepted connections in accept order; only the listener touches it, and one
  // listener runs at a time.
  uint64_t connectionsAccepted_ = 0;
  std::deque<LinkMessage> messages_;
};

}  // namespace zarno::net
