#pragma once
// The link's messages to the user. Each names the failing call in its caption and carries the
// call's error number (errno, or getaddrinfo's code) in its text.

#include <functional>
#include <string>
#include <string_view>

namespace zarno::net {

struct LinkMessage {
  std::string caption;
  std::string text;

  bool operator==(const LinkMessage&) const = default;
};

// Shows a message of the link; the user interface installs one that opens a message box without
// owner. Only ever called on the thread that called the link's operation.
using LinkMessageSink = std::function<void(const LinkMessage& message)>;

// Writes "caption: text" to standard error: the sink of a link made without one.
void writeLinkMessageToStandardError(const LinkMessage& message);

// Where the slave's listener notes what it did about a peer (one line, no line break), from the
// listener's own thread: nothing the user has to answer.
using LinkLogSink = std::function<void(std::string_view line)>;
// Writes "Zarno: slave link: line" to standard error: the log of a link made without one.
void writeLinkLogLine(std::string_view line);

// The texts, one place for every format.
LinkMessage socketFailedMessage();
LinkMessage lookupFailedMessage(int error, std::string_view machine);
LinkMessage connectFailedMessage();
LinkMessage sendFailedMessage(int error);
LinkMessage beneTooLongMessage();
// The port the slave could not bind, and what the user can do about it.
LinkMessage bindFailedMessage(int error, int port);
LinkMessage listenFailedMessage(int error);
LinkMessage threadFailedMessage();

}  // namespace zarno::net
