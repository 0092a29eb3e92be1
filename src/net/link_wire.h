#pragma once
// What the master and the slave agree on: one TCP connection carries the record text of one bene
// (from "name=" to "end" and an empty line), closed by the master when it is sent; nothing comes
// back.

#include <cstddef>

namespace zarno::net {

// The port both ends use until the Master/Slave Setup dialog sets another.
inline constexpr int kDefaultLinkPort = 51000;

// The slave reads at most this much from one connection; a master does not send a longer record.
inline constexpr std::size_t kMaxConnectionBytes = 64 * 1024;

// Whether `port` can be typed into the setup dialog.
constexpr bool isLinkPort(long long port) { return port >= 1 && port <= 65535; }

}  // namespace zarno::net
