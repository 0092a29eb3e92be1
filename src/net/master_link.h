#pragma once
// The master end of the link: sends the bene the visualiser shows to the slave machine, one
// connection per bene (Send To Slave). Connecting and sending run on a thread of the link's, so
// a slave that is slow, unreachable or gone never holds up the thread that paints.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "library/bene_record.h"
#include "net/link_messages.h"
#include "net/link_wire.h"
#include "net/name_lookup.h"
#include "net/socket_handle.h"

namespace zarno::net {

class MasterLink {
 public:
  // A connect or send that takes longer gives up and says so.
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kSendTimeoutMs = 5000;
  // Messages of failed sends beyond these wait for nobody.
  static constexpr size_t kMaxQueuedMessages = 4;

  // Messages of the calls below go to `sink`, or to standard error without one.
  explicit MasterLink(LinkMessageSink sink = {});
  // Ends the sender: a send still waiting is dropped, one under way abandoned.
  ~MasterLink();
  MasterLink(const MasterLink&) = delete;
  MasterLink& operator=(const MasterLink&) = delete;

  // Keeps `slaveMachine` (as typed) and resolves it, a name or a dotted IPv4 address, to the
  // first IPv4 address the resolver answers; false with a message when it cannot be resolved,
  // and false without one for a port outside 1..65535.
  bool configure(std::string_view slaveMachine, int port);
  // The same with the resolver's answer for `slaveMachine` already had (on another thread).
  bool configure(std::string_view slaveMachine, int port, const NameLookup& lookup);
  // Hands the record's text to the sender, which makes one connection to the slave with it, and
  // returns at once: true when it is on its way. A text still waiting for its turn is replaced,
  // so of quick sends the slave gets the one under way and the latest. False, with a message,
  // when master mode is off or the record is too long to send. A send that fails later leaves
  // its message for takeMessage; master mode stays on either way.
  bool sendBene(const library::BeneRecord& record);
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Remembers a machine name from the settings for the setup dialog, without resolving it.
  void rememberSlaveMachine(std::string_view slaveMachine) { slaveMachine_.emplace(slaveMachine); }

  bool enabled() const { return enabled_; }
  int port() const { return port_; }
  // The machine as typed into the last configure, or none.
  const std::optional<std::string>& slaveMachine() const { return slaveMachine_; }
  // The address the last successful configure resolved, host byte order (0 before).
  uint32_t slaveAddress() const { return ntohl(slaveAddress_.sin_addr.s_addr); }

  // The oldest message of a failed send not yet shown, for the user interface's thread.
  std::optional<LinkMessage> takeMessage();
  // Whether a send is waiting or under way.
  bool busy() const;
  // Waits at most `limit` until nothing is waiting or under way; true when so.
  bool waitUntilIdle(std::chrono::milliseconds limit) const;

 private:
  struct Send {
    std::string text;
    sockaddr_in address{};
  };

  void show(const LinkMessage& message) const;
  // Starts the sender thread at the first send (lock_ held); the message of a failure, or none.
  std::optional<LinkMessage> startSender();
  void run();
  // One connection carrying `send`; the message of a failure, or none.
  std::optional<LinkMessage> deliver(const Send& send);
  bool waitFor(int fd, short events, std::chrono::steady_clock::time_point until);

  LinkMessageSink sink_;
  sockaddr_in slaveAddress_{};
  std::optional<std::string> slaveMachine_;
  int port_ = kDefaultLinkPort;
  bool enabled_ = false;

  // What the sender shares with the user interface's thread.
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::optional<Send> waiting_;
  bool sending_ = false;
  bool stopping_ = false;
  std::deque<LinkMessage> messages_;
  SocketHandle wakeRead_;  // the sender polls it while it waits on a slave; the destructor writes
  SocketHandle wakeWrite_;
  std::thread thread_;  // started by the first send
};

}  // namespace zarno::net
