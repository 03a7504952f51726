#include "mailer/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "mailer/attachment_name.h"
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

// The banner names the system the mailer first ran on; scripts and logs
// that look for it find it unchanged.
constexpr const char* kBanner = "Velomar v1.01 mailer for WIN32 (95/NT)";
constexpr const char* kNoRecipients = "Not enough arguments, recipients needed\n\n";

// The phases after start-up, and what the run learns on the way: the
// message's date, id and boundary, the captured header and sender, and the
// temporary recipient list, which has no name on disk and goes as soon as
// its recipients are sent (or with this object).
class Delivery {
 public:
  Delivery(const MailerSettings& settings, const std::optional<FoundAttachment>& attachment,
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
    if (captured_.sender) sender_ = *captured_.sender;
  }

  void Send() {
    std::vector<std::string> recipients = Recipients();
    list_.reset();  // read to the end: delete it now
    const SecureSettings& secure = settings_.secure;
    std::optional<Secret> secret;
    if (!secure.user.empty()) secret.emplace(LoadSecret(secure, std::chrono::seconds(settings_.timeoutSeconds), out_));

    SessionReport report(out_, SessionReport::ProgressWanted());
    SmtpSession session(settings_.server, settings_.port, std::chrono::seconds(settings_.timeoutSeconds), report);
    Open(session, secret);
    secret.reset();  // logged in: wipe it now
    std::string parameters = MailParameters(session);
    WarnOfEightBit(session);
    const bool eightBitTaken = session.Offers("8BITMIME");
    // A size is declared only as it is: the whole message is written
    // first, and a server over its limit refuses it before a byte goes.
    std::unique_ptr<MessageSpool> spool = session.Offers("SIZE") ? MessageSpool::Open() : nullptr;
    if (spool) {
      WriteText(spool->writer(), eightBitTaken);
      spool->writer().Finish();
      parameters += " SIZE=" + std::to_string(spool->size());
    }
    session.Envelope(sender_, parameters, recipients);
    if (spool) {
      spool->Replay(session.writer());
    } else {
      WriteText(session.writer(), eightBitTaken);
    }
    session.EndOfData();
    session.Quit();
  }

 private:
  void WriteText(DataWriter& writer, bool eightBitTaken) {
    std::size_t unsent =
        SendMessageText(settings_, stamp_, captured_, attachment_ ? &*attachment_ : nullptr, input_, writer, eightBitTaken);
    // A "." line ends the message, as callers rely on; input behind it is
    // most likely a mistake, and is said (what is there now, never waited for).
    if (unsent > 0) {
      out_ << "Input after the \".\" line was not sent (at least " << unsent << " bytes); -i sends it\n" << std::flush;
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

  std::string MailParameters(const SmtpSession& session) const {
    std::string parameters = EightBit() && session.Offers("8BITMIME") ? " BODY=8BITMIME" : "";
    if (EightBitHeader() && session.Offers("SMTPUTF8")) parameters += " SMTPUTF8";
    return parameters;
  }

  // What may keep a server from taking the message, said before it goes.
  void WarnOfEightBit(const SmtpSession& session) const {
    if (EightBit() && !session.Offers("8BITMIME") && !EightBitTextConvertible(captured_)) {
      out_ << "Server does not take 8-bit text (no 8BITMIME); the message goes as it is\n";
    }
    if (EightBitHeader() && !session.Offers("SMTPUTF8")) {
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

  const MailerSettings& settings_;
  const std::optional<FoundAttachment>& attachment_;
  platform::TextInput input_;
  std::ostream& out_;
  MessageStamp stamp_;
  std::string sender_ = settings_.senderAddress;
  std::optional<platform::TempFile> list_;
  CapturedHeader captured_;
};

// Refused before anything is read or sent.
void CheckSecureSettings(const SecureSettings& secure) {
  if (!secure.user.empty() && secure.tls == TlsMode::kOff && !secure.authPlaintext) {
    throw MailerFailure(FailureKind::kPlaintextAuth);
  }
}

int Run(const std::vector<std::string>& args, platform::File input, std::ostream& out, std::ostream& err) {
  // Run by a web server from its CGI directory, velomar would mail whatever
  // a visitor's request asked for: it refuses before it reads anything.
  if (platform::GetEnvironment("GATEWAY_INTERFACE")) throw MailerFailure(FailureKind::kStartedAsCgi);
  out << "\n" << kBanner << "\n";
  if (args.empty()) {
    out << kNoRecipients << UsageText();
    return kExitRefused;
  }
  MailerSettings settings;
  std::optional<FoundAttachment> attachment;
  std::size_t first = LoadSettingsFile(args, settings);
  if (settings.missing) err << MissingSettingsNotice(*settings.missing) << std::flush;
  for (const std::string& notice : settings.notices) out << notice;
  if (ReadSwitches(args, first, settings, attachment, out) == CommandLineResult::ShowHelp) {
    out << UsageText();
    return kExitHelp;
  }
  RefuseLineBreaks(settings);
  if (attachment) RefuseUnsafeAttachmentName(attachment->name);
  if (settings.recipientSource == RecipientSource::kCommandLine && settings.recipients.empty()) {
    out << kNoRecipients << UsageText();
    return kExitRefused;
  }
  if (!input.IsOpen()) throw MailerFailure(FailureKind::kInputClosed);
  CheckSecureSettings(settings.secure);
  RefuseUnusableTlsSettings(settings.secure);
  auto delivery = std::make_unique<Delivery>(settings, attachment, std::move(input), out);
  delivery->CaptureHeaderIfAsked();
  delivery->Send();
  return kExitSent;
}

}  // namespace

int RunMailer(const std::vector<std::string>& args, platform::File input, std::ostream& out, std::ostream& err) {
  try {
    return Run(args, std::move(input), out, err);
  } catch (const MailerFailure& failure) {
    out << failure.what();
    return failure.exitCode();
  }
}

}  // namespace mailer
