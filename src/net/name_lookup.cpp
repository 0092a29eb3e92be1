/*
 * Asks getaddrinfo for a machine's IPv4 addresses and returns either the list or an error code,
 * blocking the calling thread meanwhile.
 */
#include "net/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

namespace zarno::net {

NameLookup lookUpMachine(const std::string& machine) {
  NameLookup lookup;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once per type, filling addresses
  // with duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int status = ::getaddrinfo(machine.c_str(), nullptr, &hints, &answer);
  if (status != 0) {
    lookup.error = status == EAI_SYSTEM ? errno : status;
    return lookup;
  }
  for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    lookup.addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(answer);
  if (lookup.addresses.empty()) lookup.error = EAI_NONAME;
  return lookup;
}

}  // namespace zarno::net
