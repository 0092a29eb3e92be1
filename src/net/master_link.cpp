/*
 * Delivers one bene record per TCP connection to the slave machine. configure resolves the machine
 * once and keeps the address, so sendBene works without a lookup: it builds the text, connects
 * under a time limit, writes everything and closes. The two helpers leave the reason for a failure
 * in errno, so nothing may disturb it before the message is built.
 */
#include "net/master_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <new>

#include "library/record_text.h"
#include "net/socket_handle.h"

namespace zarno::net {
namespace {

// Connects `fd` (blocking) within the time-out; errno tells why not.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // On a non-blocking socket EINPROGRESS means the connect has started; poll then waits for its
    // outcome.
    if (errno != EINPROGRESS) return false;
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // poll sets no errno when time runs out.
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // The socket also turns writable when the connect fails, so only SO_ERROR tells success from
    // refusal.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  // Blocking mode must return, or a full send buffer would fail at once with EAGAIN instead of
  // waiting for SO_SNDTIMEO.
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// The whole text, however the kernel splits it; MSG_NOSIGNAL keeps a closed slave from killing
// the process with SIGPIPE.
bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

MasterLink::MasterLink(LinkMessageSink sink) : sink_(std::move(sink)) {}

void MasterLink::show(const LinkMessage& message) const {
  if (sink_) {
    sink_(message);
  } else {
    writeLinkMessageToStandardError(message);
  }
}

bool MasterLink::configure(std::string_view slaveMachine, int port) {
  slaveMachine_.emplace(slaveMachine);
  if (!isLinkPort(port)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int status = ::getaddrinfo(slaveMachine_->c_str(), nullptr, &hints, &answer);
  if (status != 0 || answer == nullptr) {
    // EAI_SYSTEM only says that the real reason is in errno.
    show(lookupFailedMessage(status == EAI_SYSTEM ? errno : status, *slaveMachine_));
    if (answer != nullptr) ::freeaddrinfo(answer);
    return false;
  }
  // The cast holds because the hints admit AF_INET answers only. A failed lookup returns earlier
  // and keeps the previous address and port.
  slaveAddress_ = *reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  ::freeaddrinfo(answer);
  port_ = port;
  slaveAddress_.sin_family = AF_INET;
  slaveAddress_.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool MasterLink::sendBene(const library::BeneRecord& record) {
  if (!enabled_) return false;
  std::string text;
  try {
    text = library::recordText(record);
  } catch (const std::bad_alloc&) {
    show(beneTooLongMessage());
    return false;
  }
  // The slave would cut a longer record short and never see its end line.
  if (text.size() > kMaxConnectionBytes) {
    show(beneTooLongMessage());
    return false;
  }
  SocketHandle connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.valid()) {
    show(socketFailedMessage());
    return false;
  }
  if (!connectWithin(connection.get(), slaveAddress_, kConnectTimeoutMs)) {
    show(connectFailedMessage());
    return false;
  }
  // Splits milliseconds into seconds and microseconds: 5000 gives 5 and 0, 5500 would give 5 and
  // 500000.
  const timeval sendTimeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  if (!sendAll(connection.get(), text)) {
    show(sendFailedMessage(errno));
    return false;
  }
  // The handle's destructor closes the connection here, which tells the slave the record is
  // complete.
  return true;
}

}  // namespace zarno::net
