/*
 * Swaps the owned descriptor, closing the old one without disturbing the caller's errno.
 */
#include "net/socket_handle.h"

#include <unistd.h>

#include <cerrno>

namespace zarno::net {

void SocketHandle::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace zarno::net
