/*
 * Reads the current second once and fills LocalTime through localtime_r, shifting the 1900-based
 * year and 0-based month.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

LocalTime Now() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  LocalTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.weekday = local.tm_wday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  // tm_gmtoff counts seconds east of UTC: 19800 becomes 330.
  result.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  result.unixSeconds = static_cast<std::int64_t>(now);
  return result;
}

}  // namespace platform
