// -t: the input's header gives the recipients (To, Cc, Bcc, Bc), the sender
// address (From) and the header to send (everything but Bcc and Bc).
#pragma once

#include <optional>
#include <string>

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
  std::optional<std::string> sender;  // the first address of the last From line
};

// Reads the input up to and including its first empty line (or to its end).
// Writes one recipient per line to `list`. Throws MailerFailure for a header
// longer than kMaxHeaderBytes.
CapturedHeader CaptureHeader(platform::TextInput& input, platform::TempFile& list);

}  // namespace mailer
