#include "mailer/message_text.h"

#include "mailer/attachment_part.h"
#include "mailer/failure.h"
#include "mailer/header_fields.h"
#include "mailer/quoted_printable.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// Body lines are streamed in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;
// How much of the text is looked at before its encoding is chosen.
constexpr std::size_t kLookAhead = 64 * 1024;

// The body: pieces of the input up to its end, or up to a line "." (the end
// line, which is not sent) unless the whole input is to be read.
class BodyReader {
 public:
  BodyReader(platform::TextInput& input, bool readToEnd, bool atLineStart)
      : input_(input), readToEnd_(readToEnd), atLineStart_(atLineStart) {}

  bool Next(std::string& piece) {
    if (ended_ || !input_.ReadLine(piece, kPieceBytes) || (atLineStart_ && piece == ".\n" && !readToEnd_)) {
      ended_ = true;
      return false;
    }
    atLineStart_ = piece.back() == '\n';
    return true;
  }
  bool ended() const { return ended_; }
  bool atLineStart() const { return atLineStart_; }

 private:
  platform::TextInput& input_;
  bool readToEnd_;
  bool atLineStart_;
  bool ended_ = false;
};

// The body text read ahead and how it goes out.
struct TextPlan {
  bool ownEncoding = false;  // velomar writes the Content-Transfer-Encoding
  bool quotedPrintable = false;
  std::string held;  // read ahead, not yet sent
};

TextPlan PlanText(bool ownEncoding, BodyReader& body) {
  TextPlan plan;
  plan.ownEncoding = ownEncoding;
  if (!ownEncoding) return plan;
  std::string piece;
  while (plan.held.size() < kLookAhead && body.Next(piece)) plan.held += piece;
  plan.quotedPrintable = !body.ended() || !IsSevenBitText(plan.held);
  return plan;
}

void SendBody(const TextPlan& plan, BodyReader& body, DataWriter& writer) {
  std::string piece;
  if (!plan.quotedPrintable) {
    writer.Write(plan.held);
    while (body.Next(piece)) writer.Write(piece);
    return;
  }
  QuotedPrintableEncoder encoder([&writer](std::string_view bytes) { writer.Write(bytes); });
  encoder.Write(plan.held);
  while (body.Next(piece)) encoder.Write(piece);
  encoder.Finish();
}

void SendSubjectAndPriority(const MailerSettings& settings, DataWriter& writer) {
  if (!settings.subject.empty()) writer.Write(SubjectField(settings.subject));
  if (settings.priority != 0) writer.Write("X-Priority: " + std::to_string(settings.priority) + "\r\n");
}

// The To line shows the command-line recipients; a list file's stay
// undisclosed. A recipient with a line break is never named to the server,
// and it is not shown either.
std::vector<std::string> ShownRecipients(const MailerSettings& settings) {
  std::vector<std::string> shown;
  if (settings.recipientSource != RecipientSource::kCommandLine) return shown;
  for (const auto& recipient : settings.recipients) {
    if (recipient.find_first_of("\r\n") == std::string::npos) shown.push_back(recipient);
  }
  return shown;
}

// The text part's fields: the message's own MIME fields when it had them,
// each default line standing in for one it lacks.
std::string TextPartFields(const std::string& charset, const ContentFields& own, bool quotedPrintable) {
  std::string fields = own.lines;
  if (!own.type) fields += TextPartContentType(charset);
  if (!own.encoding) fields += TextTransferEncoding(quotedPrintable);
  return fields;
}

// The kept header (-t) or the input's own (pass-through), completed with
// the Date and Message-ID it lacks.
void SendStampedHeader(const MessageStamp& stamp, const CapturedHeader& captured, DataWriter& writer) {
  writer.Write(captured.keptHeader);
  // An input that ended inside its header leaves the last line open.
  if (!captured.keptHeader.empty() && captured.keptHeader.back() != '\n') writer.Write("\r\n");
  if (!captured.hasDate) writer.Write("Date: " + stamp.date + "\r\n");
  if (!captured.hasMessageId) writer.Write("Message-ID: " + stamp.messageId + "\r\n");
}

void SendGeneratedHeader(const MailerSettings& settings, const MessageStamp& stamp, DataWriter& writer) {
  writer.Write(FromField(settings.senderName, settings.senderAddress));
  writer.Write("Date: " + stamp.date + "\r\n");
  writer.Write("Message-ID: " + stamp.messageId + "\r\n");
  writer.Write(ToField(ShownRecipients(settings)));
}

// The MIME lines after the header's own fields; the caller ends the header.
void SendMimeFields(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                    bool attach, const TextPlan& plan, DataWriter& writer) {
  if (attach) {
    writer.Write(MimeHeaderBlock(stamp.boundary,
                                 TextPartFields(settings.charset, captured.contentFields, plan.quotedPrintable)));
  } else if (plan.ownEncoding) {
    writer.Write(TextMimeFields(settings.charset, plan.quotedPrintable));
  }
}

// Pass-through input that has no header to complete (or one too long to
// hold): it goes out as it came; with an attachment the MIME lines go in
// just before its first empty line.
void SendUnread(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                bool attach, BodyReader& body, DataWriter& writer) {
  bool mimeSent = !attach;
  std::string piece = captured.passOn;
  bool atLineStart = true;
  for (bool have = !piece.empty() || body.Next(piece); have; have = body.Next(piece)) {
    if (atLineStart && !mimeSent && (piece[0] == '\n' || piece[0] == '\r')) {
      SendSubjectAndPriority(settings, writer);
      writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields(settings.charset, {}, false)));
      mimeSent = true;
    }
    writer.Write(piece);
    atLineStart = piece.back() == '\n';
  }
}

void SendPassThrough(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                     bool attach, platform::TextInput& input, DataWriter& writer) {
  if (!captured.headerRead) {
    if (!captured.inputEnded) {
      BodyReader body(input, settings.readToEnd, captured.passOn.empty() || captured.passOn.back() == '\n');
      SendUnread(settings, stamp, captured, attach, body, writer);
    }
    return;
  }
  SendStampedHeader(stamp, captured, writer);
  if (!captured.bodyFollows) {  // the input ended in its header
    writer.Write(captured.contentFields.lines);
    return;
  }
  BodyReader body(input, settings.readToEnd, true);
  TextPlan plan = PlanText(attach && !captured.contentFields.encoding, body);
  if (attach) {
    SendSubjectAndPriority(settings, writer);
    SendMimeFields(settings, stamp, captured, attach, plan, writer);
  }
  writer.Write("\r\n");
  SendBody(plan, body, writer);
}

}  // namespace

void FailIfUnread(const platform::TextInput& input) {
  if (input.error()) throw MailerFailure(FailureKind::kInputUnreadable, {}, input.error().message());
}

void SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer) {
  const bool attach = attachment != nullptr;
  if (settings.headerMode == HeaderMode::kPassThrough) {
    SendPassThrough(settings, stamp, captured, attach, input, writer);
  } else {
    const bool generated = settings.headerMode == HeaderMode::kGenerated;
    BodyReader body(input, settings.readToEnd, true);
    bool ownEncoding = attach ? !captured.contentFields.encoding : generated && !settings.charset.empty();
    TextPlan plan = PlanText(ownEncoding, body);
    if (generated) {
      SendGeneratedHeader(settings, stamp, writer);
    } else {
      SendStampedHeader(stamp, captured, writer);
    }
    SendSubjectAndPriority(settings, writer);
    SendMimeFields(settings, stamp, captured, attach, plan, writer);
    writer.Write("\r\n");
    SendBody(plan, body, writer);
  }
  FailIfUnread(input);
}

}  // namespace mailer
