#include "mailer/message_text.h"

#include "mailer/attachment_part.h"
#include "mailer/failure.h"
#include "mailer/header_fields.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// Body lines are streamed in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;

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
std::string TextPartFields(const std::string& charset, const ContentFields& own) {
  std::string fields = own.lines;
  if (!own.type) fields += TextPartContentType(charset);
  if (!own.encoding) fields += TextPartTransferEncoding(charset);
  return fields;
}

void SendCapturedHeader(const MessageStamp& stamp, const CapturedHeader& captured, DataWriter& writer) {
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

// The header velomar writes or completes, with the empty line that ends it.
void SendOwnHeader(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                   bool attach, DataWriter& writer) {
  const bool generated = settings.headerMode == HeaderMode::kGenerated;
  if (generated) {
    SendGeneratedHeader(settings, stamp, writer);
  } else {
    SendCapturedHeader(stamp, captured, writer);
  }
  SendSubjectAndPriority(settings, writer);
  if (attach) {
    writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields(settings.charset, captured.contentFields)));
  } else if (generated && !settings.charset.empty()) {
    writer.Write(TextMimeFields(settings.charset));
  }
  writer.Write("\r\n");
}

}  // namespace

void FailIfUnread(const platform::TextInput& input) {
  if (input.error()) throw MailerFailure(FailureKind::kInputUnreadable, {}, input.error().message());
}

bool DeclaresEightBit(const MailerSettings& settings, bool attach) {
  return !settings.charset.empty() && (attach || settings.headerMode == HeaderMode::kGenerated);
}

void SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer) {
  const bool passThrough = settings.headerMode == HeaderMode::kPassThrough;
  bool mimeSent = false;
  if (!passThrough) {
    SendOwnHeader(settings, stamp, captured, attachment != nullptr, writer);
    mimeSent = attachment != nullptr;
  }
  std::string piece;
  bool atLineStart = true;
  while (input.ReadLine(piece, kPieceBytes)) {
    if (atLineStart) {
      // Pass-through with an attachment: the input's first empty line ends
      // its header; the MIME lines go in just before it.
      bool emptyLine = piece[0] == '\n' || piece[0] == '\r';
      if (emptyLine && !mimeSent && attachment != nullptr && passThrough) {
        SendSubjectAndPriority(settings, writer);
        writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields(settings.charset, {})));
        mimeSent = true;
      }
      if (piece == ".\n" && !settings.readToEnd) break;  // the end line; it is not sent
    }
    writer.Write(piece);
    atLineStart = piece.back() == '\n';
  }
  FailIfUnread(input);
  if (attachment != nullptr) {
    SendAttachmentPart(attachment->file.get(), attachment->name, stamp.boundary, writer);
  }
}

}  // namespace mailer
