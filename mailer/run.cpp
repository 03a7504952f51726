#include "mailer/run.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "mailer/attachment_name.h"
#include "mailer/attachment_part.h"
#include "mailer/auth.h"
#include "mailer/eight_bit_text.h"
#include "mailer/failure.h"
#include "mailer/header_capture.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_stamp.h"
#include "mailer/message_spool.h"
#include "mailer/message_text.h"
#include "mailer/passthrough_header.h"
#include "mailer/recipients.h"
#include "mailer/run_output.h"
#include "mailer/session_report.h"
#include "mailer/settings_check.h"
#include "mailer/smtp_session.h"
#include "mailer/switches.h"
#include "mailer/usage.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "platform/tls_stream.h"

namespace mailer {
namespace {

// The phases after start-up, and what the run learns on the way: the
// message's date, id and boundary, the captured header and sender, and the
// temporary recipient list, which has no name on disk and goes as soon as
// its recipients are sent (or with this object). The whole text is read
// before the server hears a word: a producer may take as long as it likes,
// and the size is declared as it is.
class Delivery {
 public:
  Delivery(MailerSettings& settings, const std::optional<FoundAttachment>& attachment,
           platform::File input, std::ostream& out)
      : settings_(settings),
        attachment_(attachment),
        input_(std::move(input), /*ctrlZEnds=*/!settings.readToEnd),
        out_(out),
        stamp_(MakeMessageStamp(settings.domain)) {}

  void CaptureHeaderIfAsked() {
    if (settings_.headerMode == HeaderMode::kPassThrough) {
      captured_ = ReadPassThroughHeader(input_, settings_.readToEnd, attachment_.has_value());
      FailIfUnread(input_);
      return;
    }
    if (settings_.headerMode != HeaderMode::kCaptured) return;
    try {
      list_.emplace("wml");
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
    captured_ = CaptureHeader(input_, *list_, attachment_.has_value());
    FailIfUnread(input_);
    if (captured_.sender) {
      RefuseMalformedSender(*captured_.sender, "the message's From line");
      sender_ = *captured_.sender;
    }
  }

  // The attachment, opened already, is read only as it is sent.
  void Send() {
    MessageText text(settings_, stamp_, captured_, attachment_.has_value());
    text_ = &text;
    MessageSpool spool([this](const std::string& why, MessageSpool& spool) -> DataWriter& {
      return StreamFromHere(why, spool);
    });
    text.ReadBody(input_, spool.writer());
    WarnOfUnsentInput(text.afterEndLine());
    spool.EndText(attachment_.has_value());
    if (!spool.streamed()) {
      Connect();
      ShapeText(spool);
      std::string parameters = MailParameters();
      if (session_->Offers("SIZE")) {
        // Counted after the text's shape is settled: text re-encoded for a
        // server without 8BITMIME is declared at the size it goes out in.
        const std::uint64_t size = spool.size() + AttachmentSize();
        RefuseOverLimit(size);
        parameters += " SIZE=" + std::to_string(size);
      }
      session_->Envelope(sender_, parameters, recipients_);
      spool.Replay(session_->writer());
    }
    if (attachment_) {
      SendAttachmentPart(attachment_->file.get(), attachment_->size, attachment_->name, stamp_.boundary,
                         session_->writer(), settings_.charset);
    }
    session_->EndOfData();
    session_->Quit();
  }

 private:
  // A "." line ends the message, as callers rely on; input behind it is
  // most likely a mistake, and is said (what is there now, never waited for).
  void WarnOfUnsentInput(std::size_t unsent) {
    if (unsent > 0) {
      out_ << "Input after the \".\" line was not sent (at least " << unsent << " bytes); -i sends it\n" << std::flush;
    }
  }

  // What the server takes settles the head and the body's encoding: a text
  // that declares 8bit goes quoted-printable to a server without 8BITMIME.
  void ShapeText(MessageSpool& spool) {
    WarnOfEightBit();
    const bool eightBitTaken = session_->Offers("8BITMIME");
    spool.SetHead(text_->Head(eightBitTaken));
    spool.SetQuotedPrintable(text_->QuotedPrintable(eightBitTaken));
  }

  // The temporary file failed: nothing read is lost. The server gets what
  // was held and then the rest as it is read, with no size declared; a text
  // velomar labels is labelled by what was read, and the line says how.
  DataWriter& StreamFromHere(const std::string& why, MessageSpool& spool) {
    out_ << "Could not keep the message in a temporary file (" << why
         << "); it is sent as it is read, without its size";
    const std::string label = text_->Label();
    if (!label.empty()) out_ << "; its text is labelled " << label;
    out_ << "\n";
    Connect();
    ShapeText(spool);
    session_->Envelope(sender_, MailParameters(), recipients_);
    return session_->writer();
  }

  // Recipients, the secret, the connection and everything before the
  // envelope.
  void Connect() {
    recipients_ = Recipients();
    list_.reset();  // read to the end: delete it now
    std::optional<Secret> secret;
    if (!settings_.secure.user.empty()) {
      secret.emplace(LoadSecret(settings_.secure, Timeout(), out_));
    }
    report_.emplace(out_, SessionReport::ProgressWanted());
    session_.emplace(settings_.server, settings_.port, Timeout(), *report_);
    Open(*session_, secret);
  }  // logged in: the secret is wiped here

  StepTimeout Timeout() const { return StepTimeout(std::chrono::seconds(settings_.timeoutSeconds)); }

  std::uint64_t AttachmentSize() const {
    if (!attachment_) return 0;
    return AttachmentPartSize(attachment_->size, attachment_->name, stamp_.boundary, settings_.charset);
  }

  // Said before MAIL FROM: a server over its limit would take the whole
  // message first, or part of it, only to refuse it.
  void RefuseOverLimit(std::uint64_t size) const {
    std::optional<std::uint64_t> limit = session_->SizeLimit();
    if (limit && size > *limit) {
      throw MailerFailure(FailureKind::kOverSizeLimit, std::to_string(size), std::to_string(*limit));
    }
  }

  std::vector<std::string> Recipients() {
    switch (settings_.recipientSource) {
      case RecipientSource::kMessageHeader:
        return ListRecipients(ReadBackList());
      case RecipientSource::kListFile:
        return ListRecipients(settings_.listPath);
      case RecipientSource::kCommandLine:
        break;
    }
    return CommandLineRecipients(settings_.recipients);
  }

  // Everything before the envelope: [TLS], greeting, EHLO or HELO,
  // [STARTTLS and EHLO again], [AUTH]; each step decided by the settings.
  void Open(SmtpSession& session, const std::optional<Secret>& secret) {
    const SecureSettings& secure = settings_.secure;
    platform::TlsOptions tls{settings_.server, secure.verify, secure.caFile, secure.fingerprint};
    if (secure.tls == TlsMode::kSmtps) session.Encrypt(tls);
    session.Greeting();
    if (!secure.WantsEhlo()) {
      // A message that declares 8bit text or has 8-bit bytes in its header
      // needs to know whether the server takes them, and an attachment's
      // size is worth declaring to a server with a limit; every other plain
      // run greets as it always has.
      if (EightBit() || EightBitHeader() || attachment_) {
        session.EhloOrHelo(settings_.domain);
      } else {
        session.Helo(settings_.domain);
      }
      return;
    }
    session.Ehlo(settings_.domain);
    if (secure.tls == TlsMode::kStartTls) session.StartTls(tls, settings_.domain);
    if (secret) session.Auth(secure.auth, secure.user, *secret);
  }

  // The message's own header declares 8bit text; velomar's own text never is.
  bool EightBit() const { return captured_.eightBit; }

  // The header the message brought (-t or pass-through) has 8-bit bytes.
  bool EightBitHeader() const { return HeaderHasEightBit(captured_); }

  std::string MailParameters() const {
    std::string parameters = EightBit() && session_->Offers("8BITMIME") ? " BODY=8BITMIME" : "";
    if (EightBitHeader() && session_->Offers("SMTPUTF8")) parameters += " SMTPUTF8";
    return parameters;
  }

  // What may keep a server from taking the message, said before it goes.
  void WarnOfEightBit() const {
    if (EightBit() && !session_->Offers("8BITMIME") && !EightBitTextConvertible(captured_)) {
      out_ << "Server does not take 8-bit text (no 8BITMIME); the message goes as it is\n";
    }
    if (EightBitHeader() && !session_->Offers("SMTPUTF8")) {
      out_ << "Server does not take 8-bit header fields (no SMTPUTF8); it may refuse the message\n";
    }
  }

  platform::File ReadBackList() {
    try {
      return list_->ReadBack();
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
  }

  MailerSettings& settings_;  // the secret's source is wiped once read
  const std::optional<FoundAttachment>& attachment_;
  platform::TextInput input_;
  std::ostream& out_;
  MessageStamp stamp_;
  std::string sender_ = settings_.senderAddress;
  std::optional<platform::TempFile> list_;
  CapturedHeader captured_;
  std::vector<std::string> recipients_;
  std::optional<SessionReport> report_;  // outlives the session, which reports to it
  std::optional<SmtpSession> session_;
  const MessageText* text_ = nullptr;  // the text being sent, once it is begun
};

// Refused before anything is read or sent.
void CheckSecureSettings(const SecureSettings& secure) {
  if (!secure.user.empty() && secure.tls == TlsMode::kOff && !secure.authPlaintext) {
    throw MailerFailure(FailureKind::kPlaintextAuth);
  }
}

// `settings` and `output` outlive the run: a failure is said as far as
// they were known when it came.
int Run(const std::vector<std::string>& args, platform::File input, MailerSettings& settings, RunOutput& output,
        std::ostream& out, std::ostream& err) {
  // Run by a web server from its CGI directory, velomar would mail whatever
  // a visitor's request asked for: it refuses before it reads anything.
  if (platform::GetEnvironment("GATEWAY_INTERFACE")) throw MailerFailure(FailureKind::kStartedAsCgi);
  // Asked for, so always on standard output, before any settings are read.
  if (std::optional<InfoRequest> request = FindInfoRequest(args)) {
    WriteBanner(out);
    out << (*request == InfoRequest::kHelp ? UsageText() : VersionText());
    return kExitInfo;
  }
  output.Begin();
  std::optional<FoundAttachment> attachment;
  std::size_t first = LoadSettingsFile(args, settings);
  if (settings.missing) err << MissingSettingsNotice(*settings.missing) << std::flush;
  for (const std::string& notice : settings.notices) output.messages() << notice;
  CommandLineResult result = ReadSwitches(args, first, settings, attachment, output.messages());
  output.Settle(settings.output);
  std::ostream& messages = output.messages();
  if (result == CommandLineResult::ShowHelp) {
    messages << UsageText();
    return kExitHelp;
  }
  RefuseLineBreaks(settings);
  RefuseMalformedValues(settings);
  if (attachment) RefuseUnsafeAttachmentName(attachment->name);
  if (settings.recipientSource == RecipientSource::kCommandLine && settings.recipients.empty()) {
    throw MailerFailure(FailureKind::kNoRecipients);
  }
  if (!input.IsOpen()) throw MailerFailure(FailureKind::kInputClosed);
  CheckSecureSettings(settings.secure);
  RefuseUnusableTlsSettings(settings.secure);
  auto delivery = std::make_unique<Delivery>(settings, attachment, std::move(input), messages);
  delivery->CaptureHeaderIfAsked();
  delivery->Send();
  return kExitSent;
}

}  // namespace

int RunMailer(const std::vector<std::string>& args, platform::File input, std::ostream& out, std::ostream& err) {
  RunOutput output(out, err, SessionReport::ProgressWanted());
  MailerSettings settings;
  try {
    return Run(args, std::move(input), settings, output, out, err);
  } catch (const MailerFailure& failure) {
    output.Settle(settings.output);
    output.messages() << failure.what();
    return output.ExitCode(failure);
  }
}

}  // namespace mailer
