#include "mailer/message_text.h"

#include <memory>
#include <system_error>

#include "mailer/attachment_part.h"
#include "mailer/eight_bit_text.h"
#include "mailer/failure.h"
#include "mailer/header_fields.h"
#include "mailer/held_text.h"
#include "mailer/quoted_printable.h"
#include "platform/text_input.h"
#include "platform/utf8.h"

namespace mailer {
namespace {

// Body lines are streamed in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;
// How much of a text held before it is labelled stays in memory.
constexpr std::size_t kHeldInMemory = 64 * 1024;

// The body: pieces of the input up to its end, or up to a line "." (the end
// line, which is not sent) unless the whole input is to be read.
class BodyReader {
 public:
  BodyReader(platform::TextInput& input, bool readToEnd, bool atLineStart)
      : input_(input), readToEnd_(readToEnd), atLineStart_(atLineStart) {}

  bool Next(std::string& piece) {
    if (ended_ || !input_.ReadLine(piece, kPieceBytes)) {
      ended_ = true;
      return false;
    }
    if (atLineStart_ && piece == ".\n" && !readToEnd_) {
      ended_ = true;
      afterEndLine_ = input_.Waiting();
      return false;
    }
    atLineStart_ = piece.back() == '\n';
    return true;
  }
  bool atLineStart() const { return atLineStart_; }
  // The input seen waiting behind the end line when it was met.
  std::size_t afterEndLine() const { return afterEndLine_; }

 private:
  platform::TextInput& input_;
  bool readToEnd_;
  bool atLineStart_;
  bool ended_ = false;
  std::size_t afterEndLine_ = 0;
};

// How the text goes out. Where velomar writes the text's Content-Type or
// Content-Transfer-Encoding itself, the whole text is read (and held) first,
// so that the label fits every byte of it.
struct TextPlan {
  bool writesEncoding = false;  // velomar writes the Content-Transfer-Encoding
  bool quotedPrintable = false;
  std::string charset;  // for a Content-Type velomar writes; empty: us-ascii
  std::unique_ptr<HeldText> held;  // read ahead, not yet sent; null: none
};

// `charsetSetting` empty: the text's bytes name its charset. Text that
// cannot be held whole (the temporary file failed) is judged by what was
// read: the rest may hold anything, so it goes quoted-printable, and ASCII
// so far is labelled utf-8, which ASCII is part of.
TextPlan PlanText(bool writesType, bool writesEncoding, const std::string& charsetSetting, BodyReader& body) {
  TextPlan plan;
  plan.writesEncoding = writesEncoding;
  plan.charset = charsetSetting;
  if (!writesEncoding && !(writesType && charsetSetting.empty())) return plan;
  plan.held = std::make_unique<HeldText>(kHeldInMemory);
  SevenBitCheck sevenBit;
  platform::CharsetFinder charset;
  bool whole = true;
  std::string piece;
  while (whole && body.Next(piece)) {
    sevenBit.Add(piece);
    charset.Add(piece);
    whole = plan.held->Add(piece);
  }
  plan.quotedPrintable = writesEncoding && !(whole && sevenBit.sevenBit());
  if (charsetSetting.empty()) {
    std::optional<std::string_view> found = charset.Charset();
    if (!found && !whole) found = "utf-8";
    plan.charset = std::string(found.value_or(""));
  }
  return plan;
}

void SendBody(const TextPlan& plan, BodyReader& body, DataWriter& writer) {
  QuotedPrintableEncoder encoder([&writer](std::string_view bytes) { writer.Write(bytes); });
  auto send = [&](std::string_view bytes) { plan.quotedPrintable ? encoder.Write(bytes) : writer.Write(bytes); };
  if (plan.held) {
    try {
      plan.held->Replay(send);
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
  }
  std::string piece;
  while (body.Next(piece)) send(piece);
  if (plan.quotedPrintable) encoder.Finish();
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
std::string TextPartFields(const ContentFields& own, const TextPlan& plan) {
  std::string fields = own.lines;
  if (!own.type) fields += TextPartContentType(plan.charset);
  if (!own.encoding) fields += TextTransferEncoding(plan.quotedPrintable);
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
    writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields(captured.contentFields, plan)));
  } else if (plan.writesEncoding && (!settings.charset.empty() || plan.quotedPrintable)) {
    // Without a Charset setting, 7-bit text goes as it always has: unlabelled.
    writer.Write(TextMimeFields(plan.charset, plan.quotedPrintable));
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
      TextPlan plan;
      plan.charset = settings.charset;
      writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields({}, plan)));
      mimeSent = true;
    }
    writer.Write(piece);
    atLineStart = piece.back() == '\n';
  }
}

// The text's plan: velomar labels what the message did not label itself
// (all of it with -h), and text declared 8bit for a server that does not
// take it goes quoted-printable, under its changed field.
TextPlan PlanBody(const MailerSettings& settings, const CapturedHeader& header, bool attach, bool toQuotedPrintable,
                  BodyReader& body) {
  const bool generated = settings.headerMode == HeaderMode::kGenerated;
  bool writesType = attach ? !header.contentFields.type : generated;
  bool writesEncoding = attach ? !header.contentFields.encoding : generated;
  TextPlan plan = PlanText(writesType, writesEncoding, settings.charset, body);
  plan.quotedPrintable = plan.quotedPrintable || toQuotedPrintable;
  return plan;
}

// Returns what was seen waiting behind an end line (0: none met).
std::size_t SendPassThrough(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                            bool attach, bool toQuotedPrintable, platform::TextInput& input, DataWriter& writer) {
  if (!captured.headerRead) {
    if (captured.inputEnded) return captured.afterEndLine;
    BodyReader body(input, settings.readToEnd, captured.passOn.empty() || captured.passOn.back() == '\n');
    SendUnread(settings, stamp, captured, attach, body, writer);
    return body.afterEndLine();
  }
  SendStampedHeader(stamp, captured, writer);
  if (!captured.bodyFollows) {  // the input ended in its header
    writer.Write(captured.contentFields.lines);
    return captured.afterEndLine;
  }
  BodyReader body(input, settings.readToEnd, true);
  TextPlan plan = PlanBody(settings, captured, attach, toQuotedPrintable, body);
  if (attach) {
    SendSubjectAndPriority(settings, writer);
    SendMimeFields(settings, stamp, captured, attach, plan, writer);
  }
  writer.Write("\r\n");
  SendBody(plan, body, writer);
  return body.afterEndLine();
}

std::size_t SendWithHeader(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                           bool attach, bool toQuotedPrintable, platform::TextInput& input, DataWriter& writer) {
  BodyReader body(input, settings.readToEnd, true);
  TextPlan plan = PlanBody(settings, captured, attach, toQuotedPrintable, body);
  if (settings.headerMode == HeaderMode::kGenerated) {
    SendGeneratedHeader(settings, stamp, writer);
  } else {
    SendStampedHeader(stamp, captured, writer);
  }
  SendSubjectAndPriority(settings, writer);
  SendMimeFields(settings, stamp, captured, attach, plan, writer);
  writer.Write("\r\n");
  SendBody(plan, body, writer);
  return body.afterEndLine();
}

}  // namespace

void FailIfUnread(const platform::TextInput& input) {
  if (input.error()) throw MailerFailure(FailureKind::kInputUnreadable, {}, input.error().message());
}

std::size_t SendMessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                            const FoundAttachment* attachment, platform::TextInput& input, DataWriter& writer,
                            bool eightBitTaken) {
  const bool attach = attachment != nullptr;
  // Text declared 8bit for a server that does not take it: where its type
  // allows, the declaration becomes quoted-printable, and so does the text.
  const bool toQuotedPrintable = captured.eightBit && !eightBitTaken && EightBitTextConvertible(captured);
  CapturedHeader header = captured;
  if (toQuotedPrintable) {
    header.keptHeader = WithQuotedPrintable(captured.keptHeader);
    header.contentFields.lines = WithQuotedPrintable(captured.contentFields.lines);
  }
  std::size_t afterEndLine = settings.headerMode == HeaderMode::kPassThrough
                                 ? SendPassThrough(settings, stamp, header, attach, toQuotedPrintable, input, writer)
                                 : SendWithHeader(settings, stamp, header, attach, toQuotedPrintable, input, writer);
  FailIfUnread(input);
  if (attachment != nullptr) {
    SendAttachmentPart(attachment->file.get(), attachment->name, stamp.boundary, writer, settings.charset);
  }
  return afterEndLine;
}

}  // namespace mailer
