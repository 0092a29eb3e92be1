#pragma once
// Looking up a machine for the link: a name or a dotted IPv4 address, through the system's
// resolver, which may take seconds for a name nobody answers. It touches nothing shared, so a
// user interface asks on a thread of its own and keeps painting meanwhile.

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace zarno::net {

struct NameLookup {
  int error = 0;                     // getaddrinfo's code, or errno for EAI_SYSTEM; 0: answered
  std::vector<in_addr_t> addresses;  // every IPv4 address, network byte order, in the resolver's order

  bool found() const { return error == 0 && !addresses.empty(); }
};

NameLookup lookUpMachine(const std::string& machine);

// How a caller looks machines up: lookUpMachine, or a stand-in in tests.
using MachineLookup = std::function<NameLookup(const std::string& machine)>;

}  // namespace zarno::net
