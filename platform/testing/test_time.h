// Deadlines of tests. A test waits for the event it needs (a reader has
// read, a waiter is in its lock wait, a log line is written), never for a
// stretch of time standing for it; the deadline only ends a test whose
// event never comes, so it is generous. QVD_TEST_TIME_SCALE (a positive
// number, default 1) multiplies every deadline and every wait a test sets
// up as "far longer than the test needs" (a lock wait that must not run
// out, a client's reply timeout), for machines slower or busier than
// usual. Header-only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace platform::testing {

// The factor from QVD_TEST_TIME_SCALE: 1 when unset or not a number from
// 1 to 1000 (a smaller factor would only make tests fail sooner).
inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("QVD_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 1 && value <= 1000 ? value : 1.0;
  }();
  return scale;
}

// `base` times the factor.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * TimeScale()));
}

// The deadline of a wait for an event that comes at once on a quiet
// machine: a minute, scaled.
inline constexpr std::chrono::milliseconds kEventDeadline{60'000};

// Polls `done` every `poll` until it holds (true) or Scaled(`deadline`)
// passed (false, after one more look).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = kEventDeadline,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + Scaled(deadline);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace platform::testing
