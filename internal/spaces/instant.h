// A point in time as portal documents give it.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace tb::spaces {

// Whole seconds since the Unix epoch and the fraction beside them, so that
// every year a document may name (0000 to 9999) is held exactly: a count of
// nanoseconds in 64 bits, as the system clock keeps it, only reaches the
// years 1677 to 2262 and would wrap beyond them.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999

  auto operator<=>(const Instant&) const = default;

  // Milliseconds since the epoch, rounded down.
  std::int64_t Milliseconds() const { return seconds * 1000 + nanos / 1'000'000; }

  // A clock reading, to compare with; every reading of the system clock fits.
  static Instant Of(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    auto s = std::chrono::floor<std::chrono::seconds>(ns);
    return {s.count(), static_cast<std::int32_t>((ns - s).count())};
  }

  // The system clock's reading of this instant, or none where the clock cannot
  // hold it (before 1677 or after 2262): a far-off time must not wrap round.
  std::optional<std::chrono::system_clock::time_point> TimePoint() const {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, std::int64_t{nanos}, &ns)) {
      return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns)));
  }
};

}  // namespace tb::spaces
