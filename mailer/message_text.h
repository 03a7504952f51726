// The message text after DATA, in its three header modes:
//   pass-through (neither -h nor -t): the input carries its own header;
//   generated (-h): the mailer writes From, Date, Message-ID, To, Subject and
//     priority, and the text's MIME fields where its bytes need them;
//   captured (-t): the kept header goes out, with Date and Message-ID when it
//     has none, then subject and priority.
// With an attachment the MIME lines join the header, and the caller sends
// the attachment part after the body. The body ends at the input's end or at a line "."
// (with -i only at the input's end).
//
// The body is read first, whole, onto a writer (the message spool); the
// head (everything before the body) is written after it, since what the
// body holds, and later what the server takes, decide its label.
#pragma once

#include <string>

#include "mailer/data_writer.h"
#include "mailer/header_capture.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_stamp.h"
#include "mailer/quoted_printable.h"
#include "mailer/switches.h"
#include "platform/utf8.h"

namespace platform {
class TextInput;
}

namespace mailer {

// Throws MailerFailure when reading the input failed: what was read is not
// the whole message.
void FailIfUnread(const platform::TextInput& input);

// Where velomar writes the text's Content-Type or Content-Transfer-Encoding
// itself (-h, and the text part of a message with attachment whose header
// brought none), the whole body decides the label: text that holds only
// 7-bit bytes and no line over 998 octets goes as it is, labelled 7bit
// where a label is written (without a Charset setting -h writes none for
// it); any other text goes quoted-printable, so that it arrives as typed,
// and without a Charset setting its bytes name the charset (us-ascii, utf-8
// or windows-1252).
//
// For a server that does not take 8-bit text (no 8BITMIME), text whose own
// header declares 8bit and that has no Content-Type or a text/* one goes
// quoted-printable under a changed Content-Transfer-Encoding field.
class MessageText {
 public:
  // `captured` is the captured header (-t) or the input's own header read
  // ahead (pass-through).
  MessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
              bool attach);

  // Reads the body to its end onto `body`. Throws MailerFailure when the
  // input fails.
  void ReadBody(platform::TextInput& input, DataWriter& body);

  // What goes before the body, and whether the body goes quoted-printable,
  // for a server that takes 8-bit text or not. Asked before the body has
  // been read to its end (the temporary file failed), they judge by what
  // was read: the rest may hold anything, so a label velomar writes goes
  // with quoted-printable, and ASCII so far is labelled utf-8, which ASCII
  // is part of.
  std::string Head(bool eightBitTaken) const;
  bool QuotedPrintable(bool eightBitTaken) const;
  // How the text is labelled, for a line that says so: "utf-8 and
  // quoted-printable"; empty where velomar writes no label.
  std::string Label() const;

  // How many bytes were seen waiting in the input behind a line "." that
  // ended it (0 when none was met or nothing was waiting).
  std::size_t afterEndLine() const { return afterEndLine_; }

 private:
  struct Plan {
    bool quotedPrintable = false;
    std::string charset;  // for a Content-Type velomar writes; empty: us-ascii
  };
  bool Generated() const;
  // The body is the text velomar may label: not pass-through input that
  // carries its own header unread, or ended in it.
  bool PlainBody() const;
  Plan PlanText(bool eightBitTaken) const;
  bool WritesLabel(const Plan& plan) const;
  bool ToQuotedPrintable(bool eightBitTaken) const;
  std::string MimeFields(const CapturedHeader& header, const Plan& plan) const;

  const MailerSettings& settings_;
  const MessageStamp& stamp_;
  const CapturedHeader& captured_;
  const bool attach_;
  const bool writesType_;      // velomar writes the text's Content-Type
  const bool writesEncoding_;  // velomar writes its Content-Transfer-Encoding
  bool whole_ = false;         // the body has been read to its end
  SevenBitCheck sevenBit_;
  platform::CharsetFinder charset_;
  std::size_t afterEndLine_ = 0;
};

}  // namespace mailer
