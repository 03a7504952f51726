// What makes one message its own: its date, its Message-ID and the MIME
// boundary of its attachment. All are made before the connection, so that a
// system without time or randomness stops the run before anything is sent.
#pragma once

#include <string>

#include "platform/clock.h"

namespace mailer {

struct MessageStamp {
  std::string date;       // RFC 5322 date-time, local time with its numeric zone
  std::string messageId;  // "<left@domain>", angle brackets included
  std::string boundary;   // "divider_" and 128 random bits in hex digits
};

// Throws MailerFailure when the system gives no random bits.
MessageStamp MakeMessageStamp(const std::string& domain);

// "Sat, 5 Dec 2026 09:03:07 +0100".
std::string FormatDate(const platform::LocalTime& time);

}  // namespace mailer
