#pragma once
// The master end of the link: sends the bene the visualiser shows to the slave machine, one
// connection per bene (Send To Slave).

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

#include "library/bene_record.h"
#include "net/link_messages.h"
#include "net/link_wire.h"

namespace zarno::net {

class MasterLink {
 public:
  // A connect or send that takes longer gives up, so an unreachable slave cannot freeze the
  // user interface that sends from its own thread.
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kSendTimeoutMs = 5000;

  // Messages go to `sink`, or to standard error without one.
  explicit MasterLink(LinkMessageSink sink = {});

  // Keeps `slaveMachine` (as typed) and resolves it, a name or a dotted IPv4 address, to the
  // first IPv4 address the resolver answers; false with a message when it cannot be resolved,
  // and false without one for a port outside 1..65535.
  bool configure(std::string_view slaveMachine, int port);
  // One connection to the slave carrying the record's text; false (with a message) when master
  // mode is off, or the connection or the send fails. Master mode stays on either way.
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

 private:
  void show(const LinkMessage& message) const;

  LinkMessageSink sink_;
  sockaddr_in slaveAddress_{};
  std::optional<std::string> slaveMachine_;
  int port_ = kDefaultLinkPort;
  bool enabled_ = false;
};

}  // namespace zarno::net
