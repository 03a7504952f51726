// The wall clock: the moment now, as the local calendar shows it and with
// the offset from UTC in force at that moment.
#pragma once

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

}  // namespace platform
