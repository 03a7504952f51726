// The request id from the clock and the process id.
#include "gateway/request_id.h"

#include <cstdio>

namespace gateway {
namespace {

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The calendar date of a day counted from 1970-01-01 (proleptic Gregorian
// calendar, in 400-year eras).
CivilDate FromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // March is 0
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string MakeRequestId(std::int64_t unixSeconds, long processId) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t seconds = unixSeconds % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  const CivilDate date = FromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02dZ-%ld", static_cast<long long>(date.year), date.month,
                date.day, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), processId);
  return text;
}

}  // namespace gateway
