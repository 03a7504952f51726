// The wall clock: the moment now, as the local calendar shows it and with
// the offset from UTC in force at that moment. And deadlines: moments on
// the steady clock (which no change of the wall clock moves) after which a
// wait gives up, so that one limit can bound a whole run passed down
// through every wait in it.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 1970;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int weekday = 4;  // 0 for Sunday to 6 for Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;   // 0 to 60 (a leap second)
  int utcOffsetMinutes = 0;  // east of UTC is positive
  std::int64_t unixSeconds = 0;  // the same moment as seconds since 1970 UTC
};

LocalTime Now();

using Deadline = std::chrono::steady_clock::time_point;

// A deadline that never passes.
inline constexpr Deadline kNoDeadline = Deadline::max();

// The moment `span` from now; a span too long for the clock never passes.
inline Deadline DeadlineAfter(std::chrono::milliseconds span) {
  const Deadline now = std::chrono::steady_clock::now();
  if (span >= std::chrono::duration_cast<std::chrono::milliseconds>(kNoDeadline - now)) return kNoDeadline;
  return now + span;
}

// The time left until `deadline`, rounded up to whole milliseconds (so a
// wait for it never ends early); zero once it has passed.
inline std::chrono::milliseconds TimeLeft(Deadline deadline) {
  if (deadline == kNoDeadline) return std::chrono::milliseconds::max();
  const Deadline now = std::chrono::steady_clock::now();
  if (deadline <= now) return std::chrono::milliseconds::zero();
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

inline bool Passed(Deadline deadline) { return deadline != kNoDeadline && deadline <= std::chrono::steady_clock::now(); }

// For `parts` waits in turn that share what is left until `deadline`: the
// first one's deadline, an even share of the time left (all of it when
// one part is left, or when there is no deadline).
inline Deadline ShareOf(Deadline deadline, std::size_t parts) {
  if (deadline == kNoDeadline || parts <= 1) return deadline;
  const Deadline now = std::chrono::steady_clock::now();
  if (deadline <= now) return deadline;
  return now + (deadline - now) / static_cast<long long>(parts);
}

}  // namespace platform
