// The message text after DATA, in its three header modes:
//   pass-through (neither -h nor -t): the input carries its own header;
//   generated (-h): the mailer writes From, Date, Message-ID, To, Subject and
//     priority, and with a Charset setting the text's MIME fields;
//   captured (-t): the kept header goes out, with Date and Message-ID when it
//     has none, then subject and priority.
// With an attachment the MIME lines join the header, and the caller sends
// the attachment part after the body. The body ends at the input's end or at a line "."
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

// `captured` is the captured header (-t) or the input's own header read
// ahead (pass-through); `attachment` is null when there is none.
//
// Where velomar writes the text's Content-Transfer-Encoding itself (-h with
// a Charset setting, and the text part of a message with attachment whose
// header brought none), it looks at the first 64 KiB of the text before the
// header goes out: a text that ends within them, holds only 7-bit bytes and
// has no line over 998 octets goes labelled 7bit and unchanged; any other
// text goes quoted-printable, so that it arrives as typed.
void SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer);

}  // namespace mailer
