/*
 * Builds the caption and text for each way the link can fail, and provides the two default sinks
 * that print to standard error. The builders only return values, so showing a message is up to the
 * caller.
 */
#include "net/link_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zarno::net {
namespace {

// `format` must hold exactly one %d, as it goes to snprintf with a single int. Text beyond 63
// characters is cut off.
std::string numbered(const char* format, int error) {
  char text[64];
  std::snprintf(text, sizeof text, format, error);
  return text;
}

}  // namespace

void writeLinkMessageToStandardError(const LinkMessage& message) {
  std::fprintf(stderr, "Zarno: %s: %s\n", message.caption.c_str(), message.text.c_str());
}

void writeLinkLogLine(std::string_view line) {
  // A string_view need not end in a null, so the precision bounds the read; printf takes it as an
  // int, hence the cast.
  std::fprintf(stderr, "Zarno: slave link: %.*s\n", static_cast<int>(line.size()), line.data());
}

LinkMessage socketFailedMessage() { return {"Error", "socket() failed"}; }

LinkMessage lookupFailedMessage(int error, std::string_view machine) {
  // Error -2 for "attic" gives "-2 is the error. Make sure 'attic' is listed in the hosts file."
  return {"gethostbyname() failed.", numbered("%d", error) + " is the error. Make sure '" + std::string(machine) +
                                          "' is listed in the hosts file."};
}

LinkMessage connectFailedMessage() { return {"Error", "connect() failed"}; }

LinkMessage sendFailedMessage(int error) { return {"Error on send()", numbered("WSAGetLastError: %d", error)}; }

LinkMessage beneTooLongMessage() { return {"Error on send()", "The bene is too long to send to the slave"}; }

LinkMessage bindFailedMessage(int error, int port) {
  // The caption and the number stay as they always were; what follows says what to do.
  std::string text = numbered("%d is the error", error);
  const std::string where = "port " + std::to_string(port);
  // These compare against errno values, so `error` must be bind's errno; other values get the
  // system's description.
  if (error == EADDRINUSE) {
    text += ": " + where + " is in use by another program; choose another in Options \u2192 Master Slave.";
  } else if (error == EACCES) {
    text += ": " + where + " needs the administrator's rights; choose one above 1023 in Options \u2192 Master Slave.";
  } else {
    text += ": " + std::string(std::strerror(error)) + " (" + where + ").";
  }
  return {"bind(sock) failed", text};
}

LinkMessage listenFailedMessage(int error) { return {"listen(sock) failed", numbered("%d is the error", error)}; }

LinkMessage threadFailedMessage() { return {"Error", "The listener thread could not be started"}; }

}  // namespace zarno::net
