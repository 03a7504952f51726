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

// `captured` is the captured header (-t) or the input's own header read
// ahead (pass-through); `attachment` is null when there is none.
//
// Where velomar writes the text's Content-Type or Content-Transfer-Encoding
// itself (-h, and the text part of a message with attachment whose header
// brought none), it reads the whole text before the header goes out (held
// in memory, beyond 64 KiB in a temporary file): text that holds only 7-bit
// bytes and no line over 998 octets goes as it is, labelled 7bit where a
// label is written (without a Charset setting -h writes none for it); any
// other text goes quoted-printable, so that it arrives as typed, and
// without a Charset setting its bytes name the charset (us-ascii, utf-8 or
// windows-1252).
//
// Without `eightBitTaken` (the server does not offer 8BITMIME), text whose
// own header declares 8bit and that has no Content-Type or a text/* one goes
// quoted-printable under a changed Content-Transfer-Encoding field.
//
// Returns how many bytes were seen waiting in the input behind a line "."
// that ended it (0 when none was met or nothing was waiting).
std::size_t SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                            const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer,
                            bool eightBitTaken = true);

}  // namespace mailer
