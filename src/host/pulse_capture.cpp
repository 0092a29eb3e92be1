/*
 * Records float samples from a PulseAudio source into ring_ on a thread of its own, and lists the
 * sources in a separate blocking exchange with the server. run() makes one connection after
 * another: recordUntilLost() turns the main loop, followConnection() checks the connection after
 * each turn and takes it from ready context to recording stream, and readSamples() is called from
 * inside that loop with the data. Other threads meet this one through stopping_, loop_ (under
 * loopMutex_), status_ (under statusMutex_) and ring_.
 */
#include "host/pulse_capture.h"

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/context.h>
#include <pulse/introspect.h>

#include <chrono>
#include <vector>

namespace zarno::host {
namespace {

constexpr uint32_t kCaptureRate = 48000;  // what most desktops run at; the server converts others
// readSamples() casts the received bytes to float, so the sample format must stay native 32-bit
// float. Two channels make a frame of 8 bytes.
constexpr pa_sample_spec kCaptureFormat{PA_SAMPLE_FLOAT32NE, kCaptureRate, 2};
// Frames per piece the server sends: 5 ms, so that sound reaches the ring well inside a frame.
constexpr int kReadFrames = 240;
constexpr int kRetryMilliseconds = 1000;

}  // namespace

// Blocks the caller until the server has answered or the connection has failed. No value means
// failure; a server without sources gives an empty list.
std::optional<std::vector<AudioSource>> listAudioSources(std::string* error) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Zarno");
  struct Listing {
    std::vector<AudioSource> monitors, others;
    bool done = false, failed = false;
  } listing;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) listing.failed = true;
  pa_operation* operation = nullptr;
  while (!listing.done && !listing.failed) {
    if (pa_mainloop_iterate(loop, 1, nullptr) < 0) listing.failed = true;
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) listing.failed = true;
    // Requests are refused before the context is ready, and a set `operation` keeps later turns
    // from asking again. The callback runs inside pa_mainloop_iterate on this same thread, so
    // `listing` needs no lock.
    if (state == PA_CONTEXT_READY && !operation) {
      operation = pa_context_get_source_info_list(
          context,
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            // The last call only marks the end and carries no source, so `info` must not be read
            // then.
            if (eol) {
              l->done = true;
              return;
            }
            AudioSource source{info->name ? info->name : "", info->description ? info->description : "",
                               info->monitor_of_sink != PA_INVALID_INDEX};
            (source.monitor ? l->monitors : l->others).push_back(std::move(source));
          },
          &listing);
    }
  }
  // The error belongs to the context and has to be read before the context is released below.
  if (listing.failed && error) *error = pa_strerror(pa_context_errno(context));
  if (operation) pa_operation_unref(operation);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  if (listing.failed) return std::nullopt;
  listing.monitors.insert(listing.monitors.end(), listing.others.begin(), listing.others.end());
  return listing.monitors;
}

PulseCapture::PulseCapture(std::string source, StatusChanged statusChanged)
    : source_(source.empty() ? kDefaultMonitor : std::move(source)), statusChanged_(std::move(statusChanged)) {}

PulseCapture::~PulseCapture() { stop(); }

void PulseCapture::start() {
  // A second start() while the thread exists does nothing; assigning over a joinable std::thread
  // would end the program. After stop() has joined it, start() works again.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PulseCapture::stop() {
  // Set before loop_ is looked at: if loop_ is still null, the thread sees the flag before its
  // first wait, and if it is set, the wakeup ends a wait already begun.
  stopping_ = true;
  {
    std::lock_guard lock(loopMutex_);
    if (loop_) pa_mainloop_wakeup(loop_);
  }
  if (thread_.joinable()) thread_.join();
}

std::string PulseCapture::status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void PulseCapture::setStatus(const std::string& status) {
  {
    // The lock ends before the callback is called, so the callback may itself call status()
    // without a deadlock. A repeated status is not reported again.
    std::lock_guard lock(statusMutex_);
    if (status == status_) return;
    status_ = status;
  }
  if (statusChanged_) statusChanged_(status);
}

void PulseCapture::pause(int milliseconds) {
  // Sleeps in slices of 50 ms, so stop() waits for about one slice and not for the whole second
  // between attempts.
  for (int waited = 0; waited < milliseconds && !stopping_; waited += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void PulseCapture::run() {
  while (!stopping_) {
    recordUntilLost();
    if (!stopping_) pause(kRetryMilliseconds);
  }
}

void PulseCapture::recordUntilLost() {
  // One connection: its own main loop on this thread, which only this thread touches. The
  // server is never started on the user's behalf; the loop waits for it instead.
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Zarno");
  pa_stream* stream = nullptr;
  {
    std::lock_guard lock(loopMutex_);
    loop_ = loop;
  }
  bool failed = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;
  int error = failed ? pa_context_errno(context) : 0;
  while (!failed && !stopping_) {
    if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    failed = !followConnection(context, stream, error);
  }
  ring_.reset({});
  if (failed) setStatus(std::string("no sound from ") + source_ + ": " + pa_strerror(error));
  {
    // loop_ is cleared under the lock before the loop is freed, so stop() cannot wake a loop that
    // no longer exists.
    std::lock_guard lock(loopMutex_);
    loop_ = nullptr;
  }
  // Released from the inside out: the stream needs its context, and the context needs the main
  // loop.
  if (stream) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
}

// Called after each turn of the loop; false ends the connection, with the reason in `error`. A
// null `stream` means none has been made yet. The stream made here is released by
// recordUntilLost(), also after a failure.
bool PulseCapture::followConnection(pa_context* context, pa_stream*& stream, int& error) {
  const pa_context_state_t state = pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state)) {
    error = pa_context_errno(context);
    return false;
  }
  if (state == PA_CONTEXT_READY && !stream) {
    stream = pa_stream_new(context, "Visualisation", &kCaptureFormat, nullptr);
    pa_stream_set_read_callback(stream, &PulseCapture::readSamples, this);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = uint32_t(-1);
    // 240 frames of 8 bytes make 1920 bytes. Of the sizes here only maxlength and fragsize count
    // for recording; the value -1 leaves a size to the server.
    attributes.fragsize = uint32_t(kReadFrames * pa_frame_size(&kCaptureFormat));
    if (pa_stream_connect_record(stream, source_.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      error = pa_context_errno(context);
      return false;
    }
  } else if (stream) {
    const pa_stream_state_t streamState = pa_stream_get_state(stream);
    // Clearing the status makes this test false on later turns, so the ring is not reset again
    // while sound flows. A failure sets the status, which opens this branch to the next
    // connection.
    if (streamState == PA_STREAM_READY && !status().empty()) {
      ring_.reset({int32_t(kCaptureFormat.channels), int32_t(kCaptureFormat.rate)});
      setStatus("");
    } else if (!PA_STREAM_IS_GOOD(streamState)) {
      // The source went away (or never was): silence until a new connection works.
      error = pa_context_errno(context);
      return false;
    }
  }
  return true;
}

void PulseCapture::readSamples(pa_stream* stream, size_t, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  // One callback may find several pieces waiting, so it reads until none is left. Zero bytes means
  // an empty buffer, which must not be dropped.
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) >= 0 && bytes > 0) {
    // A hole in the stream (data null) is silence the server did not send.
    if (data) {
      capture->ring_.write({static_cast<const float*>(data), bytes / sizeof(float)});
    } else {
      // Writing zeros of the same length keeps the ring in step with time: a hole of 1920 bytes
      // becomes 480 floats, or 5 ms of silence.
      std::vector<float> zeros(bytes / sizeof(float), 0.0f);
      capture->ring_.write(zeros);
    }
    // Peeking does not consume: without the drop the same piece would come back on the next turn.
    pa_stream_drop(stream);
  }
}

}  // namespace zarno::host
