/*
 * Keeps two replaceable sinks under one mutex; a show call copies its sink under the lock and runs
 * the copy after releasing it, so a sink may itself show a message or install another without
 * deadlock.
 */
#include "platform/message_sink.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zarno::platform {
namespace {

std::mutex sinkMutex;
MessageSink installedSink;
MessageSink installedNoticeSink;

}  // namespace

void showMessage(std::string_view text) {
  MessageSink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = installedSink;
  }
  if (sink) {
    sink(text);
    return;
  }
  // The precision bounds the print, since a string_view need not end in NUL.
  std::fprintf(stderr, "Zarno: %.*s\n", static_cast<int>(text.size()), text.data());
}

// The replaced sink may still be running on another thread, from a copy taken earlier.
MessageSink setMessageSink(MessageSink sink) {
  std::lock_guard lock(sinkMutex);
  MessageSink previous = std::move(installedSink);
  installedSink = std::move(sink);
  return previous;
}

void showNotice(std::string_view text) {
  MessageSink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = installedNoticeSink;
  }
  if (sink) {
    sink(text);
  } else {
    showMessage(text);
  }
}

MessageSink setNoticeSink(MessageSink sink) {
  std::lock_guard lock(sinkMutex);
  MessageSink previous = std::move(installedNoticeSink);
  installedNoticeSink = std::move(sink);
  return previous;
}

}  // namespace zarno::platform
