// The message text after DATA, in its three modes:
//   pass-through (neither -h nor -t): the input carries its own header;
//   -h: the mailer writes the sender, subject and priority lines;
//   -t: the captured header goes out in place of the sender line.
// With an attachment the MIME lines join the header, and the attachment part
// follows the body. The body ends at the input's end or at a line ".".
#pragma once

#include <iosfwd>
#include <string>

#include "mailer/data_writer.h"
#include "mailer/mailer_settings.h"

namespace platform {
class TextInput;
}

namespace mailer {

// Throws MailerFailure (exit 2) when reading the input failed: what was read
// is not the whole message.
void FailIfUnread(const platform::TextInput& input);

void SendMessageText(const MailerSettings& settings, const std::string& keptHeader,
                     platform::TextInput& input, DataWriter& writer);

}  // namespace mailer
