// -t: the input's header gives the recipients (To, Cc, Bcc, Bc), the sender
// address (From) and the header to send (everything but Bcc and Bc). Field
// names match in any letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class TempFile;
class TextInput;
}  // namespace platform

namespace mailer {

// The largest header accepted, all lines together.
inline constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

// The message's own MIME-Version, Content-Type and Content-Transfer-Encoding
// fields, taken out of the header when an attachment makes the message
// multipart: they describe the text, so they head the text part.
struct ContentFields {
  std::string lines;      // each with its line feed
  bool type = false;      // a Content-Type field is among them
  bool encoding = false;  // a Content-Transfer-Encoding field is among them
};

struct CapturedHeader {
  std::string keptHeader;  // the lines to send, each with its line feed
  std::size_t recipientCount = 0;
  std::optional<std::string> sender;  // the first address of the last From line
  bool hasDate = false;       // the kept header has a Date field
  bool hasMessageId = false;  // the kept header has a Message-ID field
  ContentFields contentFields;  // filled only when asked to move them
  bool eightBit = false;  // Content-Transfer-Encoding: 8bit is declared
  // Pass-through only (the input's header, read before connecting):
  bool headerRead = false;  // the input began with a header, read whole within the bound
  bool bodyFollows = false;  // that header ended at an empty line (consumed)
  bool inputEnded = false;   // the input (or its end line) ended inside the header
  std::size_t afterEndLine = 0;  // bytes seen waiting behind that end line
  std::string passOn;  // read but no header to complete: goes out unchanged, as the body's start
};

// Whether a Content-Transfer-Encoding field's value is 8bit.
bool DeclaresEightBit(std::string_view value);

// Reads the input up to and including its first empty line (or to its end).
// Writes one recipient per line to `list`. With `moveContentFields` the MIME
// fields go to `contentFields` instead of the kept header. Throws
// MailerFailure for a header longer than kMaxHeaderBytes.
CapturedHeader CaptureHeader(platform::TextInput& input, platform::TempFile& list,
                             bool moveContentFields = false);

}  // namespace mailer
