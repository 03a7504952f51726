// The message text after DATA, in its three header modes:
//   pass-through (neither -h nor -t): the input carries its own header;
//   generated (-h): the mailer writes the sender, subject and priority lines;
//   captured (-t): the kept header goes out, with subject and priority.
// With an attachment the MIME lines join the header, and the attachment part
// follows the body. The body ends at the input's end or at a line "."
// (with -i only at the input's end).
#pragma once

#include <string>

#include "mailer/data_writer.h"
#include "mailer/mailer_settings.h"
#include "mailer/switches.h"

namespace platform {
class TextInput;
}

namespace mailer {

// Throws MailerFailure when reading the input failed: what was read is not
// the whole message.
void FailIfUnread(const platform::TextInput& input);

// `keptHeader` is the captured header (captured mode only); `attachment` is
// null when there is none.
void SendMessageText(const MailerSettings& settings, const std::string& keptHeader,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer);

}  // namespace mailer
