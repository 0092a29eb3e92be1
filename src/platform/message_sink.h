#pragma once
// Messages the user must see (internal errors, notices) leave the Qt-free core through this
// sink; the user interface installs one that shows message boxes. The default writes to
// standard error.

#include <functional>
#include <string_view>

namespace zarno::platform {

using MessageSink = std::function<void(std::string_view text)>;

// Shows `text` through the installed sink.
void showMessage(std::string_view text);
// Installs `sink` (an empty one restores the default) and returns the previous one.
MessageSink setMessageSink(MessageSink sink);

// A notice that something worked ("... written."), not a warning: through the notice sink when
// one is installed, else as a message.
void showNotice(std::string_view text);
MessageSink setNoticeSink(MessageSink sink);

}  // namespace zarno::platform
