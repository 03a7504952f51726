#include "mailer/message_stamp.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "mailer/failure.h"
#include "platform/process.h"
#include "platform/random.h"

namespace mailer {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Hex(std::uint64_t bits) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

}  // namespace

std::string FormatDate(const platform::LocalTime& time) {
  int offset = std::abs(time.utcOffsetMinutes);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kWeekdays[time.weekday % 7],
                time.day, kMonths[(time.month + 11) % 12], time.year, time.hour, time.minute, time.second,
                time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

MessageStamp MakeMessageStamp(const std::string& domain) {
  platform::LocalTime now = platform::Now();
  MessageStamp stamp;
  stamp.date = FormatDate(now);
  try {
    // The time and the process id keep the name apart from every other run
    // on this machine; the random bits, from runs on other machines.
    stamp.messageId = "<" + std::to_string(now.unixSeconds) + "." + std::to_string(platform::ProcessId()) +
                      "." + Hex(platform::RandomBits64()) + "@" + domain + ">";
    // A body line can never be a delimiter by chance.
    stamp.boundary = "divider_" + Hex(platform::RandomBits64()) + Hex(platform::RandomBits64());
  } catch (const std::system_error& error) {
    throw MailerFailure(FailureKind::kNoRandomness, {}, error.what());
  }
  return stamp;
}

}  // namespace mailer
