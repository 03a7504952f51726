// The message text after DATA, in its three header modes:
//   pass-through (neither -h nor -t): the input carries its own header;
//   generated (-h): the mailer writes From, Date, Message-ID, To, Subject and
//     priority, and with a Charset setting the text's MIME fields;
//   captured (-t): the kept header goes out, with Date and Message-ID when it
//     has none, then subject and priority.
// With an attachment the MIME lines join the header, and the attachment part
// follows the body. The body ends at the input's end or at a line "."
// (with -i only at the input's end).
#pragma once

#include <string>

#include "mailer/data_writer.h"
#include "mailer/header_capture.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_stamp.h"
#include "mailer/switches.h"

namespace platform {
class TextInput;
}

namespace mailer {

// Throws MailerFailure when reading the input failed: what was read is not
// the whole message.
void FailIfUnread(const platform::TextInput& input);

// Whether the message declares its text 8bit (a Charset setting, and a
// header of velomar's or an attachment), so that the server is told so.
bool DeclaresEightBit(const MailerSettings& settings, bool attach);

// `captured` is the captured header (captured mode only; empty otherwise);
// `attachment` is null when there is none.
void SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer);

}  // namespace mailer
