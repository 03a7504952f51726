// Pass-through input (neither -h nor -t): its own header is read before the
// connection, within kMaxHeaderBytes, so that the mailer can add the Date and
// Message-ID it lacks and tell the server about 8bit text. Only an input
// whose first line is a header field ("Name:" with a name of printable
// characters without blanks or colons) has a header; anything else is all
// body and goes out as it came.
#pragma once

#include <string_view>

#include "mailer/header_capture.h"

namespace platform {
class TextInput;
}

namespace mailer {

// Whether `line` begins a header field.
bool IsFieldLine(std::string_view line);

// Reads the input's header up to and including its empty line. The header
// lines go to keptHeader unchanged (the MIME fields to contentFields with
// `moveContentFields`); a header beyond the bound, or an input that does
// not begin with one, goes to passOn as read so far. Without `readToEnd` a
// line "." at a line start ends the input there, as in the body.
CapturedHeader ReadPassThroughHeader(platform::TextInput& input, bool readToEnd, bool moveContentFields);

}  // namespace mailer
