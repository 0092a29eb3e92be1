#include "net/slave_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "library/record_text.h"

namespace zarno::net {

namespace {

using Clock = std::chrono::steady_clock;

// How long accepting rests after the system ran out of descriptors or memory, so the listener
// does not spin while they are short.
constexpr int kAcceptRestMs = 100;

// accept errors that only concern the connection that was being accepted.
bool acceptErrorIsTransient(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

std::string addressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// The listener thread: its connections, each with a record parser of its own, so a broken
// peer's half record cannot be finished by the lines of the next connection.
class SlaveLink::Listener {
 public:
  explicit Listener(SlaveLink& link) : link_(link) {}
  void run();

 private:
  struct Connection {
    SocketHandle socket;
    std::string peer;  // "address:port", for the log
    uint64_t sequence = 0;
    Clock::time_point lastData;
    size_t bytesRead = 0;
    // Received text after the last line feed: the parser treats the end of what it is given
    // as a line end, so a line cut between two receives waits here for its rest.
    std::string partialLine;
    library::RecordParser parser;
  };

  // Waits for data, a connection, the wake pipe or the next time-out; false once stopped.
  bool waitForActivity();
  // Reads what arrived and closes finished, failed and silent connections, in accept order,
  // so the earlier of two quick sends is read first.
  void serveConnections();
  // Reads what one connection has; false when it is finished and must be closed.
  bool receive(Connection& connection);
  // Hands the complete lines of `text` to the connection's parser; with `atEnd` the rest too.
  void parse(Connection& connection, std::string_view text, bool atEnd);
  void acceptConnections();
  // A line for the log, at most kLogLinesPerSecond a second; the rest are counted.
  void log(const std::string& line);

  SlaveLink& link_;
  std::vector<std::unique_ptr<Connection>> connections_;  // in accept order
  std::vector<pollfd> polled_;                             // wake pipe, listening socket, connections
  Clock::time_point acceptRestUntil_{};
  Clock::time_point logSecond_{};
  int linesThisSecond_ = 0;
  int linesNotShown_ = 0;
};

void SlaveLink::Listener::run() {
  while (waitForActivity()) {
    serveConnections();
    if ((polled_[1].revents & POLLIN) != 0) acceptConnections();
  }
  connections_.clear();
  link_.openConnections_.store(0);
}

bool SlaveLink::Listener::waitForActivity() {
  for (;;) {
    if (link_.stop_.load()) return false;
    link_.openConnections_.store(connections_.size());
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= acceptRestUntil_;
    Clock::time_point wakeAt = accepting ? Clock::time_point::max() : acceptRestUntil_;
    polled_.clear();
    polled_.push_back({link_.wakeRead_.get(), POLLIN, 0});
    polled_.push_back({accepting ? link_.listenSocket_.get() : -1, POLLIN, 0});
    for (const auto& connection : connections_) {
      polled_.push_back({connection->socket.get(), POLLIN, 0});
      wakeAt = std::min(wakeAt, connection->lastData + std::chrono::milliseconds(kReceiveTimeoutMs));
    }
    int timeoutMs = -1;
    if (wakeAt != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, kReceiveTimeoutMs));
    }
    if (::poll(polled_.data(), polled_.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      // Only a lack of memory for the poll set gets here; rest and try again.
      ::poll(nullptr, 0, kAcceptRestMs);
      continue;
    }
    return !link_.stop_.load() && (polled_[0].revents & POLLIN) == 0;
  }
}

void SlaveLink::Listener::serveConnections() {
  std::vector<std::unique_ptr<Connection>> kept;
  kept.reserve(connections_.size());
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& connection = *connections_[i];
    bool open = true;
    if (polled_[i + 2].revents != 0) {
      open = receive(connection);
    } else if (now - connection.lastData >= std::chrono::milliseconds(kReceiveTimeoutMs)) {
      log("closed the connection from " + connection.peer + ": nothing received for " +
          std::to_string(kReceiveTimeoutMs / 1000) + " s");
      open = false;
    }
    if (open) kept.push_back(std::move(connections_[i]));
  }
  connections_ = std::move(kept);
}

bool SlaveLink::Listener::receive(Connection& connection) {
  char buffer[kReceiveSize + 1];
  const size_t wanted = std::min(kReceiveSize, kMaxConnectionBytes - connection.bytesRead);
  const ssize_t received = ::recv(connection.socket.get(), buffer, wanted, 0);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    log("closed the connection from " + connection.peer + ": " + std::strerror(errno));
    return false;
  }
  if (received == 0) {
    parse(connection, {}, true);
    return false;
  }
  connection.bytesRead += static_cast<size_t>(received);
  connection.lastData = Clock::now();
  // A piece is text up to its first NUL, as a terminated C string would be.
  buffer[received] = '\0';
  const bool full = connection.bytesRead >= kMaxConnectionBytes;
  parse(connection, std::string_view(buffer, std::strlen(buffer)), full);
  return !full;
}

void SlaveLink::Listener::parse(Connection& connection, std::string_view text, bool atEnd) {
  connection.partialLine.append(text);
  const size_t lastLineFeed = connection.partialLine.rfind('\n');
  if (atEnd) {
    if (!connection.partialLine.empty()) connection.parser.parseRecordText(connection.partialLine);
    connection.partialLine.clear();
  } else if (lastLineFeed != std::string::npos) {
    connection.parser.parseRecordText(std::string_view(connection.partialLine).substr(0, lastLineFeed));
    connection.partialLine.erase(0, lastLineFeed + 1);
  }
  if (std::unique_ptr<library::BeneRecord> record = connection.parser.takeFinishedRecord()) {
    link_.offerRecord(std::move(record), connection.sequence);
  }
}

void SlaveLink::Listener::acceptConnections() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    SocketHandle socket(::accept4(link_.listenSocket_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (acceptErrorIsTransient(error)) continue;
      log(std::string("accepting a connection failed: ") + std::strerror(error));
      acceptRestUntil_ = Clock::now() + std::chrono::milliseconds(kAcceptRestMs);
      return;
    }
    if (!link_.accepts(peer.sin_addr.s_addr)) {
      log("refused the connection from " + addressText(peer) + ": SlaveAcceptFrom names another machine");
      continue;  // closed unread
    }
    if (connections_.size() >= kMaxConnections) {
      auto quietest = std::min_element(connections_.begin(), connections_.end(),
                                       [](const auto& a, const auto& b) { return a->lastData < b->lastData; });
      log("closed the connection from " + (*quietest)->peer + " to make room for a new one");
      connections_.erase(quietest);
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->peer = addressText(peer);
    connection->sequence = ++link_.connectionsAccepted_;
    connection->lastData = Clock::now();
    connections_.push_back(std::move(connection));
  }
}

void SlaveLink::Listener::log(const std::string& line) {
  const Clock::time_point now = Clock::now();
  if (now - logSecond_ >= std::chrono::seconds(1)) {
    logSecond_ = now;
    linesThisSecond_ = 0;
  }
  if (linesThisSecond_ >= kLogLinesPerSecond) {
    ++linesNotShown_;
    return;
  }
  ++linesThisSecond_;
  std::string text = line;
  if (linesNotShown_ > 0) {
    text += " (and " + std::to_string(linesNotShown_) + " more not shown)";
    linesNotShown_ = 0;
  }
  if (link_.log_) {
    link_.log_(text);
  } else {
    writeLinkLogLine(text);
  }
}

SlaveLink::SlaveLink(LinkMessageSink sink, LinkLogSink log) : sink_(std::move(sink)), log_(std::move(log)) {}

SlaveLink::~SlaveLink() { stop(); }

void SlaveLink::show(const LinkMessage& message) const {
  if (sink_) {
    sink_(message);
  } else {
    writeLinkMessageToStandardError(message);
  }
}

void SlaveLink::stop() {
  if (thread_.joinable()) {
    stop_.store(true);
    const char wake = 1;
    ssize_t written;
    do {
      written = ::write(wakeWrite_.get(), &wake, 1);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
  wakeRead_.reset();
  wakeWrite_.reset();
  listenSocket_.reset();
}

bool SlaveLink::prepare(int port) {
  stop();
  if (port < 0 || port > 65535) return false;
  port_ = port;
  listenSocket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listenSocket_.valid()) {
    show(socketFailedMessage());
    return false;
  }
  // A port the last listener left is free again at once, whatever connections linger on it.
  const int on = 1;
  ::setsockopt(listenSocket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  listenAddress_ = {};
  listenAddress_.sin_family = AF_INET;
  listenAddress_.sin_addr.s_addr = htonl(INADDR_ANY);
  listenAddress_.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool SlaveLink::start() {
  if (!listenSocket_.valid() || thread_.joinable()) return false;
  if (!acceptFromResolved_ && !setAcceptFrom(acceptFrom_)) return false;
  if (::bind(listenSocket_.get(), reinterpret_cast<const sockaddr*>(&listenAddress_), sizeof listenAddress_) < 0) {
    show(bindFailedMessage(errno, port_));
    return false;
  }
  if (::listen(listenSocket_.get(), kListenBacklog) < 0) {
    show(listenFailedMessage(errno));
    return false;
  }
  const int flags = ::fcntl(listenSocket_.get(), F_GETFL);
  int wake[2];
  if (flags < 0 || ::fcntl(listenSocket_.get(), F_SETFL, flags | O_NONBLOCK) < 0 ||
      ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) {
    show(threadFailedMessage());
    return false;
  }
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  stop_.store(false);
  try {
    thread_ = std::thread([this] { Listener(*this).run(); });
  } catch (const std::system_error&) {
    wakeRead_.reset();
    wakeWrite_.reset();
    show(threadFailedMessage());
    return false;
  }
  return true;
}

void SlaveLink::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) stop();
}

bool SlaveLink::setAcceptFrom(std::string_view machine) {
  return setAcceptFrom(machine, machine.empty() ? NameLookup{} : lookUpMachine(std::string(machine)));
}

bool SlaveLink::setAcceptFrom(std::string_view machine, const NameLookup& lookup) {
  acceptFrom_ = std::string(machine);
  std::optional<std::vector<in_addr_t>> allowed;
  bool resolved = true;
  if (!acceptFrom_.empty()) {
    allowed = lookup.addresses;
    resolved = lookup.found();
    if (!resolved) show(lookupFailedMessage(lookup.error, acceptFrom_));
  }
  acceptFromResolved_ = resolved;
  std::lock_guard guard(lock_);
  allowedPeers_ = std::move(allowed);
  return resolved;
}

bool SlaveLink::accepts(in_addr_t peer) const {
  std::lock_guard guard(lock_);
  return !allowedPeers_ || std::find(allowedPeers_->begin(), allowedPeers_->end(), peer) != allowedPeers_->end();
}

int SlaveLink::boundPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (!listenSocket_.valid() ||
      ::getsockname(listenSocket_.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::unique_ptr<library::BeneRecord> SlaveLink::takePendingRecord() {
  std::lock_guard guard(lock_);
  return std::move(pending_);
}

void SlaveLink::offerRecord(std::unique_ptr<library::BeneRecord> record, uint64_t sequence) {
  std::lock_guard guard(lock_);
  if (sequence < newestRecordSequence_) return;
  newestRecordSequence_ = sequence;
  pending_ = std::move(record);
}

}  // namespace zarno::net
