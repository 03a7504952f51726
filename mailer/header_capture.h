// -t: the input's header gives the recipients (To, Cc, Bcc, Bc), the sender
// address (From) and the header to send (everything but Bcc and Bc).
#pragma once

#include <string>

#include "mailer/mailer_settings.h"

namespace platform {
class TempFile;
class TextInput;
}  // namespace platform

namespace mailer {

// The largest header accepted, all lines together.
inline constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

struct CapturedHeader {
  std::string keptHeader;  // the lines to send, each with its line feed
  std::size_t recipientCount = 0;
};

// Reads the input up to and including its first empty line (or to its end).
// Writes one recipient per line to `list`, and puts a From address into
// `settings.senderAddress`. Throws MailerFailure (exit 2) for a header longer
// than kMaxHeaderBytes.
CapturedHeader CaptureHeader(platform::TextInput& input, platform::TempFile& list,
                             MailerSettings& settings);

}  // namespace mailer
