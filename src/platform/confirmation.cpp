/*
 * Keeps one process-wide sink for yes/no questions behind a mutex; without one, the question goes
 * to stderr and the answer is No.
 */
#include "platform/confirmation.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace zarno::platform {
namespace {

std::mutex sinkMutex;
ConfirmationSink installedSink;

}  // namespace

bool askYesNo(std::string_view text, std::string_view caption) {
  ConfirmationSink sink;
  {
    // Only the copy is made under the lock, so a sink may itself call askYesNo or
    // setConfirmationSink without deadlock.
    std::lock_guard lock(sinkMutex);
    sink = installedSink;
  }
  if (sink) return sink(text, caption);
  std::fprintf(stderr, "%.*s: %.*s (answered No: nobody to ask)\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  return false;
}

ConfirmationSink setConfirmationSink(ConfirmationSink sink) {
  std::lock_guard lock(sinkMutex);
  ConfirmationSink previous = std::move(installedSink);
  installedSink = std::move(sink);
  return previous;
}

}  // namespace zarno::platform
