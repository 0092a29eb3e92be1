#include "net/slave_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

}  // namespace

// One peer's connection. Its record parser is its own, so a broken peer's half record cannot
// be finished by the lines of the next connection.
struct SlaveLink::Connection {
  SocketHandle socket;
  uint64_t sequence = 0;
  Clock::time_point lastData;
  size_t bytesRead = 0;
  // Received text after the last line feed: the parser treats the end of what it is given as
  // a line end, so a line cut between two receives waits here for its rest.
  std::string partialLine;
  library::RecordParser parser;
};

SlaveLink::SlaveLink(LinkMessageSink sink) : sink_(std::move(sink)) {}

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
    thread_ = std::thread(&SlaveLink::listen, this);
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

std::optional<LinkMessage> SlaveLink::takeMessage() {
  std::lock_guard guard(lock_);
  if (messages_.empty()) return std::nullopt;
  LinkMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void SlaveLink::queueMessage(LinkMessage message) {
  std::lock_guard guard(lock_);
  if (messages_.size() >= kMaxQueuedMessages) return;
  if (std::find(messages_.begin(), messages_.end(), message) != messages_.end()) return;
  messages_.push_back(std::move(message));
}

void SlaveLink::offerRecord(std::unique_ptr<library::BeneRecord> record, uint64_t sequence) {
  std::lock_guard guard(lock_);
  if (sequence < newestRecordSequence_) return;
  newestRecordSequence_ = sequence;
  pending_ = std::move(record);
}

void SlaveLink::listen() {
  std::vector<std::unique_ptr<Connection>> connections;  // in accept order
  std::vector<pollfd> polled;
  Clock::time_point acceptRestUntil{};

  // Hands the complete lines of `text` to the connection's parser; with `atEnd` the rest too.
  auto parse = [this](Connection& connection, std::string_view text, bool atEnd) {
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
      offerRecord(std::move(record), connection.sequence);
    }
  };

  // Reads what one connection has; false when it is finished and must be closed.
  auto receive = [&](Connection& connection) {
    char buffer[kReceiveSize + 1];
    const size_t wanted = std::min(kReceiveSize, kMaxConnectionBytes - connection.bytesRead);
    const ssize_t received = ::recv(connection.socket.get(), buffer, wanted, 0);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
      queueMessage(receiveFailedMessage(errno));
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
  };

  auto accept = [&] {
    for (;;) {
      SocketHandle socket(::accept4(listenSocket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket.valid()) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (acceptErrorIsTransient(error)) continue;
        queueMessage(acceptFailedMessage(error));
        acceptRestUntil = Clock::now() + std::chrono::milliseconds(kAcceptRestMs);
        return;
      }
      if (connections.size() >= kMaxConnections) {
        auto quietest = std::min_element(connections.begin(), connections.end(),
                                         [](const auto& a, const auto& b) { return a->lastData < b->lastData; });
        connections.erase(quietest);
      }
      auto connection = std::make_unique<Connection>();
      connection->socket = std::move(socket);
      connection->sequence = ++connectionsAccepted_;
      connection->lastData = Clock::now();
      connections.push_back(std::move(connection));
    }
  };

  while (!stop_.load()) {
    openConnections_.store(connections.size());
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= acceptRestUntil;
    Clock::time_point wakeAt = accepting ? Clock::time_point::max() : acceptRestUntil;
    polled.clear();
    polled.push_back({wakeRead_.get(), POLLIN, 0});
    polled.push_back({accepting ? listenSocket_.get() : -1, POLLIN, 0});
    for (const auto& connection : connections) {
      polled.push_back({connection->socket.get(), POLLIN, 0});
      wakeAt = std::min(wakeAt, connection->lastData + std::chrono::milliseconds(kReceiveTimeoutMs));
    }
    int timeoutMs = -1;
    if (wakeAt != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, kReceiveTimeoutMs));
    }
    if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      // Only a lack of memory for the poll set gets here; rest and try again.
      ::poll(nullptr, 0, kAcceptRestMs);
      continue;
    }
    if (stop_.load() || (polled[0].revents & POLLIN) != 0) break;

    // Connections first, in accept order, so the earlier of two quick sends is read first.
    std::vector<std::unique_ptr<Connection>> kept;
    kept.reserve(connections.size());
    const Clock::time_point afterPoll = Clock::now();
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = *connections[i];
      bool open = true;
      if (polled[i + 2].revents != 0) {
        open = receive(connection);
      } else if (afterPoll - connection.lastData >= std::chrono::milliseconds(kReceiveTimeoutMs)) {
        queueMessage(receiveFailedMessage(ETIMEDOUT));
        open = false;
      }
      if (open) kept.push_back(std::move(connections[i]));
    }
    connections = std::move(kept);
    if ((polled[1].revents & POLLIN) != 0) accept();
  }
  connections.clear();
  openConnections_.store(0);
}

}  // namespace zarno::net
