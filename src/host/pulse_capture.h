#pragma once
// Recording what the desktop plays: a PulseAudio record stream (PipeWire desktops serve the same
// protocol) from the monitor of the default output, read by a thread of its own into a ring, so
// that the frame loop never waits for the sound server. When the server or the source goes away
// the ring falls silent and the thread keeps trying to connect again.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/sample_ring.h"

struct pa_context;
struct pa_mainloop;
struct pa_stream;

namespace zarno::host {

// What the default source name stands for: the monitor of the default output, never a
// microphone (opening one can switch a Bluetooth headset into its low-quality mode).
inline constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

struct AudioSource {
  std::string name;
  std::string description;
  bool monitor = false;  // records what an output plays
};

// The server's sources, monitors first (each group in the server's order); nothing, with the
// reason in `error`, without a server.
std::optional<std::vector<AudioSource>> listAudioSources(std::string* error);

class PulseCapture {
 public:
  // Told (on the capture thread) when the state changes: an empty text once recording works
  // again, else a short reason; the owner shows it.
  using StatusChanged = std::function<void(const std::string& status)>;

  // `source` is a source name, or kDefaultMonitor.
  explicit PulseCapture(std::string source = kDefaultMonitor, StatusChanged statusChanged = nullptr);
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  void start();
  void stop();

  const sound::SampleRing& ring() const { return ring_; }
  // Empty while recording, else why there is no sound (also while the first connection is made).
  std::string status() const;
  const std::string& source() const { return source_; }

 private:
  void run();
  // One connection, recording until it is lost or the capture stops.
  void recordUntilLost();
  // What a turn of the connection's loop found: the record stream made once the context is
  // ready, the ring made ready once the stream is. False, with the server's error, when the
  // context or the stream failed.
  bool followConnection(pa_context* context, pa_stream*& stream, int& error);
  // The stream's read callback: what the server sent, into the ring.
  static void readSamples(pa_stream* stream, size_t bytes, void* self);
  void setStatus(const std::string& status);
  // Sleeps up to `milliseconds`, less when stopped.
  void pause(int milliseconds);

  std::string source_;
  StatusChanged statusChanged_;
  sound::SampleRing ring_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex loopMutex_;
  pa_mainloop* loop_ = nullptr;  // the capture thread's while it is connected
  mutable std::mutex statusMutex_;
  std::string status_ = "connecting";
};

}  // namespace zarno::host
