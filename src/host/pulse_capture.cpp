#include "host/pulse_capture.h"

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/context.h>
#include <pulse/introspect.h>

#include <chrono>
#include <vector>

namespace zarno::host {
namespace {

constexpr uint32_t kCaptureRate = 48000;  // what most desktops run at; the server converts others
// Frames per read: 5 ms, so that sound reaches the ring well inside a frame.
constexpr int kReadFrames = 240;
constexpr int kRetryMilliseconds = 1000;

}  // namespace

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
    if (state == PA_CONTEXT_READY && !operation) {
      operation = pa_context_get_source_info_list(
          context,
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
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
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PulseCapture::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string PulseCapture::status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void PulseCapture::setStatus(const std::string& status) {
  {
    std::lock_guard lock(statusMutex_);
    if (status == status_) return;
    status_ = status;
  }
  if (statusChanged_) statusChanged_(status);
}

void PulseCapture::pause(int milliseconds) {
  for (int waited = 0; waited < milliseconds && !stopping_; waited += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void PulseCapture::run() {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kCaptureRate, 2};
  pa_buffer_attr attributes;
  attributes.maxlength = uint32_t(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = uint32_t(-1);
  attributes.fragsize = uint32_t(kReadFrames * pa_frame_size(&spec));
  std::vector<float> buffer(size_t(kReadFrames) * 2);
  while (!stopping_) {
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Zarno", PA_STREAM_RECORD, source_.c_str(), "Visualisation", &spec, nullptr,
                                      &attributes, &code);
    if (!stream) {
      ring_.reset({});
      setStatus(std::string("no sound from ") + source_ + ": " + pa_strerror(code));
      pause(kRetryMilliseconds);
      continue;
    }
    ring_.reset({int32_t(spec.channels), int32_t(spec.rate)});
    setStatus("");
    while (!stopping_) {
      if (pa_simple_read(stream, buffer.data(), buffer.size() * sizeof(float), &code) < 0) {
        // The server went away, or the source did: silence until a new connection works.
        ring_.reset({});
        setStatus(std::string("no sound from ") + source_ + ": " + pa_strerror(code));
        break;
      }
      ring_.write(buffer);
    }
    pa_simple_free(stream);
    if (!stopping_) pause(kRetryMilliseconds);
  }
}

}  // namespace zarno::host
