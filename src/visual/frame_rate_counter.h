#pragma once
// The frame-rate counter: frames counted since a start tick, turned into a rate every two
// seconds. Ticks are 32-bit milliseconds of a monotonic clock, as the system tick count was.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zarno::visual {

class FrameRateCounter {
 public:
  using Clock = std::function<uint32_t()>;

  // Milliseconds of the steady clock, wrapping at 2^32 like a system tick count.
  static uint32_t systemTicks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  explicit FrameRateCounter(Clock clock = systemTicks) : clock_(std::move(clock)) { reset(); }

  void reset() {
    start_ = clock_();
    count_ = 0;
    rate_ = 0;
  }

  // Once per rendered frame.
  void tick() {
    ++count_;
    const uint32_t now = clock_();
    const uint32_t elapsed = now - start_;
    if (now != start_ && elapsed > 2000) {
      rate_ = count_ / static_cast<double>(elapsed) * 1000.0;
      start_ = now;
      count_ = 0;
    }
  }

  // The last rate, or until there is one the rate so far.
  double rate() const {
    if (rate_ != 0) return rate_;
    const uint32_t now = clock_();
    if (static_cast<int32_t>(now - start_) > 0) return count_ / static_cast<double>(now - start_) * 1000.0;
    return 0;
  }

  int32_t count() const { return count_; }

 private:
  Clock clock_;
  uint32_t start_ = 0;
  int32_t count_ = 0;
  double rate_ = 0;
};

// The frame-rate overlay's text: "fps=%-5.1f t=%d xm=%d ym=%d".
std::string frameRateText(double rate, int32_t t, int32_t xm, int32_t ym);

}  // namespace zarno::visual
