#include "mailer/message_text.h"

#include "mailer/attachment_part.h"
#include "mailer/eight_bit_text.h"
#include "mailer/failure.h"
#include "mailer/header_fields.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// Body lines are read in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = 64 * 1024;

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
  // The input seen waiting behind the end line when it was met.
  std::size_t afterEndLine() const { return afterEndLine_; }

 private:
  platform::TextInput& input_;
  bool readToEnd_;
  bool atLineStart_;
  bool ended_ = false;
  std::size_t afterEndLine_ = 0;
};

std::string SubjectAndPriority(const MailerSettings& settings) {
  std::string fields;
  if (!settings.subject.empty()) fields += SubjectField(settings.subject);
  if (settings.priority != 0) fields += "X-Priority: " + std::to_string(settings.priority) + "\r\n";
  return fields;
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
std::string TextPartFields(const ContentFields& own, const std::string& charset, bool quotedPrintable) {
  std::string fields = own.lines;
  if (!own.type) fields += TextPartContentType(charset);
  if (!own.encoding) fields += TextTransferEncoding(quotedPrintable);
  return fields;
}

// The kept header (-t) or the input's own (pass-through), completed with
// the Date and Message-ID it lacks.
std::string StampedHeader(const MessageStamp& stamp, const CapturedHeader& captured) {
  std::string header = captured.keptHeader;
  // An input that ended inside its header leaves the last line open.
  if (!header.empty() && header.back() != '\n') header += "\r\n";
  if (!captured.hasDate) header += "Date: " + stamp.date + "\r\n";
  if (!captured.hasMessageId) header += "Message-ID: " + stamp.messageId + "\r\n";
  return header;
}

std::string GeneratedHeader(const MailerSettings& settings, const MessageStamp& stamp) {
  return FromField(settings.senderName, settings.senderAddress) + "Date: " + stamp.date + "\r\n" +
         "Message-ID: " + stamp.messageId + "\r\n" + ToField(ShownRecipients(settings));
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
      writer.Write(SubjectAndPriority(settings));
      writer.Write(MimeHeaderBlock(stamp.boundary, TextPartFields({}, settings.charset, false)));
      mimeSent = true;
    }
    writer.Write(piece);
    atLineStart = piece.back() == '\n';
  }
}

}  // namespace

void FailIfUnread(const platform::TextInput& input) {
  if (input.error()) throw MailerFailure(FailureKind::kInputUnreadable, {}, input.error().message());
}

MessageText::MessageText(const MailerSettings& settings, const MessageStamp& stamp, const CapturedHeader& captured,
                         bool attach)
    : settings_(settings),
      stamp_(stamp),
      captured_(captured),
      attach_(attach),
      writesType_(PlainBody() && (attach ? !captured.contentFields.type : Generated())),
      writesEncoding_(PlainBody() && (attach ? !captured.contentFields.encoding : Generated())) {}

bool MessageText::Generated() const { return settings_.headerMode == HeaderMode::kGenerated; }

bool MessageText::PlainBody() const {
  return settings_.headerMode != HeaderMode::kPassThrough || (captured_.headerRead && captured_.bodyFollows);
}

void MessageText::ReadBody(platform::TextInput& input, DataWriter& body) {
  if (PlainBody()) {
    BodyReader reader(input, settings_.readToEnd, true);
    std::string piece;
    while (reader.Next(piece)) {
      sevenBit_.Add(piece);
      charset_.Add(piece);
      body.Write(piece);
    }
    afterEndLine_ = reader.afterEndLine();
  } else if (!captured_.headerRead && !captured_.inputEnded) {
    bool atLineStart = captured_.passOn.empty() || captured_.passOn.back() == '\n';
    BodyReader reader(input, settings_.readToEnd, atLineStart);
    SendUnread(settings_, stamp_, captured_, attach_, reader, body);
    afterEndLine_ = reader.afterEndLine();
  } else {  // the input ended in its header, or at an end line there
    afterEndLine_ = captured_.afterEndLine;
  }
  whole_ = true;
  FailIfUnread(input);
}

bool MessageText::ToQuotedPrintable(bool eightBitTaken) const {
  return captured_.eightBit && !eightBitTaken && EightBitTextConvertible(captured_);
}

MessageText::Plan MessageText::PlanText(bool eightBitTaken) const {
  Plan plan;
  plan.charset = settings_.charset;
  const bool sevenBit = whole_ && sevenBit_.sevenBit();
  plan.quotedPrintable = (writesEncoding_ && !sevenBit) || ToQuotedPrintable(eightBitTaken);
  if (settings_.charset.empty() && (writesType_ || writesEncoding_)) {
    std::optional<std::string_view> found = charset_.Charset();
    if (!found && !whole_) found = "utf-8";
    plan.charset = std::string(found.value_or(""));
  }
  return plan;
}

bool MessageText::WritesLabel(const Plan& plan) const {
  if (attach_) return writesType_ || writesEncoding_;
  // Without a Charset setting, 7-bit text goes as it always has: unlabelled.
  return writesEncoding_ && (!settings_.charset.empty() || plan.quotedPrintable);
}

std::string MessageText::MimeFields(const CapturedHeader& header, const Plan& plan) const {
  if (attach_) {
    return MimeHeaderBlock(stamp_.boundary, TextPartFields(header.contentFields, plan.charset, plan.quotedPrintable));
  }
  return WritesLabel(plan) ? TextMimeFields(plan.charset, plan.quotedPrintable) : std::string();
}

std::string MessageText::Head(bool eightBitTaken) const {
  CapturedHeader header = captured_;
  if (ToQuotedPrintable(eightBitTaken)) {
    header.keptHeader = WithQuotedPrintable(captured_.keptHeader);
    header.contentFields.lines = WithQuotedPrintable(captured_.contentFields.lines);
  }
  const Plan plan = PlanText(eightBitTaken);
  if (settings_.headerMode == HeaderMode::kPassThrough) {
    if (!header.headerRead) return {};  // the body carries it
    std::string head = StampedHeader(stamp_, header);
    if (!header.bodyFollows) return head + header.contentFields.lines;
    if (attach_) head += SubjectAndPriority(settings_) + MimeFields(header, plan);
    return head + "\r\n";
  }
  std::string head = Generated() ? GeneratedHeader(settings_, stamp_) : StampedHeader(stamp_, header);
  return head + SubjectAndPriority(settings_) + MimeFields(header, plan) + "\r\n";
}

bool MessageText::QuotedPrintable(bool eightBitTaken) const { return PlanText(eightBitTaken).quotedPrintable; }

std::string MessageText::Label() const {
  const Plan plan = PlanText(true);
  if (!WritesLabel(plan)) return {};
  return (plan.charset.empty() ? "us-ascii" : plan.charset) + (plan.quotedPrintable ? " and quoted-printable" : "");
}

}  // namespace mailer
