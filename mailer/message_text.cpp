#include "mailer/message_text.h"


#include "mailer/attachment_part.h"
#include "mailer/failure.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// Body lines are streamed in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;

void SendSubjectAndPriority(const MailerSettings& settings, DataWriter& writer) {
  if (!settings.subject.empty()) writer.Write("Subject: " + settings.subject + "\r\n");
  if (settings.priority != 0) writer.Write("X-Priority: " + std::to_string(settings.priority) + "\r\n");
}

// The header velomar writes or completes, with the empty line that ends it.
void SendOwnHeader(const MailerSettings& settings, const std::string& keptHeader, bool attach,
                   DataWriter& writer) {
  if (settings.headerMode == HeaderMode::kCaptured) {
    writer.Write(keptHeader);
  } else {
    writer.Write("From: " + settings.senderName + " <" + settings.senderAddress + ">\r\n");
  }
  SendSubjectAndPriority(settings, writer);
  if (attach) writer.Write(MimeHeaderBlock());
  writer.Write("\r\n");
}

}  // namespace

void FailIfUnread(const platform::TextInput& input) {
  if (input.error()) throw MailerFailure(FailureKind::kInputUnreadable, {}, input.error().message());
}

void SendMessageText(const MailerSettings& settings, const std::string& keptHeader,
                     const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer) {
  const bool passThrough = settings.headerMode == HeaderMode::kPassThrough;
  bool mimeSent = false;
  if (!passThrough) {
    SendOwnHeader(settings, keptHeader, attachment != nullptr, writer);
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
        writer.Write(MimeHeaderBlock());
        mimeSent = true;
      }
      if (piece == ".\n") break;  // the end line; it is not sent
    }
    writer.Write(piece);
    atLineStart = piece.back() == '\n';
  }
  FailIfUnread(input);
  if (attachment != nullptr) SendAttachmentPart(attachment->file.get(), attachment->name, writer);
}

}  // namespace mailer
