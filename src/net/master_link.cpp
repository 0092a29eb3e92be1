/*
 * Resolves the slave's address, then carries record texts there, one TCP connection each, from a
 * background thread. sendBene parks a text in waiting_; run takes it out and passes it to deliver,
 * whose failure message is queued for takeMessage. lock_ guards this shared state, and changed_
 * announces both new and finished work. The configured address, port and enabled flag lie outside
 * the lock, so configure, setEnabled and sendBene belong on one thread.
 */
#include "net/master_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "library/record_text.h"

namespace zarno::net {

using Clock = std::chrono::steady_clock;

MasterLink::MasterLink(LinkMessageSink sink) : sink_(std::move(sink)) {}

MasterLink::~MasterLink() {
  {
    // Set under lock_, so run either sees the flag before it sleeps or is already waiting when the
    // notification comes.
    std::lock_guard guard(lock_);
    stopping_ = true;
    waiting_.reset();
  }
  changed_.notify_all();
  if (wakeWrite_.valid()) {
    // The condition variable cannot interrupt a poll, so this byte does. Nothing reads it back, so
    // wakeRead_ stays readable and later waitFor calls are cancelled too.
    const char wake = 1;
    while (::write(wakeWrite_.get(), &wake, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
}

void MasterLink::show(const LinkMessage& message) const {
  if (sink_) {
    sink_(message);
  } else {
    writeLinkMessageToStandardError(message);
  }
}

bool MasterLink::configure(std::string_view slaveMachine, int port) {
  // A port out of range skips the slow lookup; the empty NameLookup goes unexamined, since the
  // overload rejects the port first.
  if (!isLinkPort(port)) return configure(slaveMachine, port, NameLookup{});
  return configure(slaveMachine, port, lookUpMachine(std::string(slaveMachine)));
}

bool MasterLink::configure(std::string_view slaveMachine, int port, const NameLookup& lookup) {
  // Stored before either check: a failed configure keeps the new name but leaves the earlier port
  // and address.
  slaveMachine_.emplace(slaveMachine);
  if (!isLinkPort(port)) return false;
  if (!lookup.found()) {
    show(lookupFailedMessage(lookup.error, *slaveMachine_));
    return false;
  }
  port_ = port;
  slaveAddress_ = {};
  slaveAddress_.sin_family = AF_INET;
  slaveAddress_.sin_addr.s_addr = lookup.addresses.front();
  slaveAddress_.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool MasterLink::sendBene(const library::BeneRecord& record) {
  if (!enabled_) return false;
  Send send;
  try {
    send.text = library::recordText(record);
  } catch (const std::bad_alloc&) {
    show(beneTooLongMessage());
    return false;
  }
  // The slave would cut a longer record short and never see its end line.
  if (send.text.size() > kMaxConnectionBytes) {
    show(beneTooLongMessage());
    return false;
  }
  // A copy, so a later configure cannot redirect this send or race with the sender.
  send.address = slaveAddress_;
  std::unique_lock guard(lock_);
  if (std::optional<LinkMessage> failure = startSender()) {
    // The sink runs without lock_: one that called busy or takeMessage would otherwise deadlock.
    guard.unlock();
    show(*failure);
    return false;
  }
  waiting_ = std::move(send);
  changed_.notify_all();
  return true;
}

std::optional<LinkMessage> MasterLink::startSender() {
  if (thread_.joinable()) return std::nullopt;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) return socketFailedMessage();
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  try {
    thread_ = std::thread(&MasterLink::run, this);
  } catch (const std::system_error&) {
    return threadFailedMessage();
  }
  return std::nullopt;
}

std::optional<LinkMessage> MasterLink::takeMessage() {
  std::lock_guard guard(lock_);
  if (messages_.empty()) return std::nullopt;
  LinkMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool MasterLink::busy() const {
  std::lock_guard guard(lock_);
  return waiting_.has_value() || sending_;
}

bool MasterLink::waitUntilIdle(std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return !waiting_ && !sending_; });
}

void MasterLink::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || waiting_.has_value(); });
    if (stopping_) return;
    const Send send = std::move(*waiting_);
    waiting_.reset();
    // Changes in the same locked stretch as waiting_, so waitUntilIdle never sees a false idle
    // between the two.
    sending_ = true;
    guard.unlock();
    std::optional<LinkMessage> failure = deliver(send);
    guard.lock();
    sending_ = false;
    if (failure && messages_.size() < kMaxQueuedMessages) messages_.push_back(std::move(*failure));
    changed_.notify_all();
  }
}

bool MasterLink::waitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    // Rounding up turns a remainder of 0.3 ms into 1 ms; rounding down would report the time-out
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd polled[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
    const int ready = ::poll(polled, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (polled[1].revents != 0) {
      errno = ECANCELED;
      return false;
    }
    // Error and hang-up events count as ready too; deliver learns the outcome from SO_ERROR or
    // send.
    if (polled[0].revents != 0) return true;
  }
}

std::optional<LinkMessage> MasterLink::deliver(const Send& send) {
  SocketHandle connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return socketFailedMessage();
  const int fd = connection.get();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&send.address), sizeof send.address) < 0) {
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs))) {
      return connectFailedMessage();
    }
    // Writable only means the attempt has ended; SO_ERROR tells whether it connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0) return connectFailedMessage();
  }
  // The whole text, however the kernel splits it; MSG_NOSIGNAL keeps a closed slave from
  // killing the process with SIGPIPE.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  std::string_view text = send.text;
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      text.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    // The deadline covers the whole text, so partial progress buys no extra time. waitFor leaves
    // ETIMEDOUT or ECANCELED in errno for the message.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLOUT, until)) return sendFailedMessage(errno);
  }
  return std::nullopt;
}

}  // namespace zarno::net
