#include "mailer/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "mailer/auth.h"
#include "mailer/failure.h"
#include "mailer/header_capture.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_stamp.h"
#include "mailer/message_text.h"
#include "mailer/recipients.h"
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

    SmtpSession session(settings_.server, settings_.port, std::chrono::seconds(settings_.timeoutSeconds));
    Open(session, secret);
    secret.reset();  // logged in: wipe it now
    std::vector<bool> accepted = session.Envelope(sender_, MailParameters(session), recipients);
    bool any = false;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
      if (!accepted[i]) out_ << "Error sending mail to user [" << recipients[i] << "]\n";
      any = any || accepted[i];
    }
    if (!any) throw MailerFailure(FailureKind::kNoValidRecipients);
    SendMessageText(settings_, stamp_, captured_, attachment_ ? &*attachment_ : nullptr, input_,
                    session.writer());
    session.EndOfData();
    session.Quit();
  }

 private:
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
      // Only a message that declares 8bit text needs to know whether the
      // server takes it; every other plain run greets as it always has.
      if (EightBit()) {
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

  bool EightBit() const { return DeclaresEightBit(settings_, attachment_.has_value()); }

  std::string MailParameters(const SmtpSession& session) const {
    return EightBit() && session.Offers("8BITMIME") ? " BODY=8BITMIME" : "";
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
  if ((secure.tls != TlsMode::kOff || !secure.user.empty()) && !platform::kHasTls) {
    throw MailerFailure(FailureKind::kNoTlsInBuild);
  }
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
