#pragma once
// Loopback helpers for the link's tests: a raw peer that connects and writes what a test says,
// and a bounded wait for what a slave receives.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "library/bene_record.h"
#include "net/slave_link.h"

namespace zarno::net::testing {

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A connected stream socket to 127.0.0.1:port, or -1; from `source` (another loopback
// address, such as 0x7F000002) when given.
inline int connectLoopback(int port, uint32_t source = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) < 0) {
      ::close(fd);
      return -1;
    }
  }
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

inline bool sendText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// The slave's pending record, waiting at most `limit` for one to arrive.
inline std::unique_ptr<library::BeneRecord> waitForRecord(SlaveLink& slave,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto record = slave.takePendingRecord()) return record;
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A slave that takes no connection: a loopback listener with no room left in its queue, so a
// connect to it waits (for the connect's whole time limit) until release() makes room again.
class SilentSlave {
 public:
  SilentSlave() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 0) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Connections that nobody accepts, until the queue takes no more: the last one hangs.
    for (bool full = false; !full && blockers_.size() < kMaxBlockers;) {
      const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const sockaddr_in to = loopback(port_);
      ::connect(blocker, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      blockers_.push_back(blocker);
      pollfd connected{blocker, POLLOUT, 0};
      full = ::poll(&connected, 1, 300) == 0;
    }
    full_ = blockers_.size() < kMaxBlockers;
  }
  ~SilentSlave() {
    release();
    ::close(fd_);
  }
  SilentSlave(const SilentSlave&) = delete;
  SilentSlave& operator=(const SilentSlave&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  // False when the queue never filled (a connect would not wait).
  bool full() const { return full_; }
  // The waiting connections give up: the listener takes connections again (theirs read as empty).
  void release() {
    for (int blocker : blockers_) ::close(blocker);
    blockers_.clear();
  }
  // Takes one connection waiting in the queue, if one comes within 100 ms, and closes it once
  // its sender has closed its end.
  void acceptOne() {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) != 1) return;
    const int connection = ::accept(fd_, nullptr, nullptr);
    char buffer[1024];
    for (pollfd readable{connection, POLLIN, 0}; ::poll(&readable, 1, 1000) == 1;) {
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(connection);
  }

 private:
  static constexpr size_t kMaxBlockers = 64;
  int fd_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> blockers_;
};

}  // namespace zarno::net::testing
