// The wall clock on Windows: the moment as UTC, and the same moment turned
// into local time by the zone's rules for that date, so the offset is the
// one in force then (summer time included).
#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

// 100-nanosecond ticks since 1601, the system's count.
std::int64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file{};
  ::SystemTimeToFileTime(&time, &file);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

}  // namespace

LocalTime Now() {
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  utc.wMilliseconds = 0;  // whole seconds, so the offset comes out in whole minutes
  SYSTEMTIME local = utc;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  LocalTime result;
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.weekday = local.wDayOfWeek;
  result.hour = local.wHour;
  result.minute = local.wMinute;
  result.second = local.wSecond;
  result.utcOffsetMinutes = static_cast<int>((Ticks(local) - Ticks(utc)) / (kTicksPerSecond * 60));
  result.unixSeconds = Ticks(utc) / kTicksPerSecond - kUnixEpochSeconds;
  return result;
}

}  // namespace platform
