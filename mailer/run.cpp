#include "mailer/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "mailer/failure.h"
#include "mailer/header_capture.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_text.h"
#include "mailer/recipients.h"
#include "mailer/smtp_session.h"
#include "mailer/switches.h"
#include "mailer/usage.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// The banner names the system the mailer first ran on; scripts and logs
// that look for it find it unchanged.
constexpr const char* kBanner = "Velomar v1.01 mailer for WIN32 (95/NT)";
constexpr const char* kNoRecipients = "Not enough arguments, recipients needed\n\n";

// The phases after start-up, and what the run learns on the way: the
// captured header and sender, and the temporary recipient list, which is
// deleted as soon as its recipients are sent (or with this object).
class Delivery {
 public:
  Delivery(const MailerSettings& settings, const std::optional<FoundAttachment>& attachment,
           platform::File input, std::ostream& out)
      : settings_(settings),
        attachment_(attachment),
        input_(std::move(input), /*ctrlZEnds=*/!settings.readToEnd),
        out_(out) {}

  void CaptureHeaderIfAsked() {
    if (settings_.headerMode != HeaderMode::kCaptured) return;
    try {
      list_.emplace("wml");
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
    CapturedHeader captured = CaptureHeader(input_, *list_);
    FailIfUnread(input_);
    keptHeader_ = std::move(captured.keptHeader);
    if (captured.sender) sender_ = *captured.sender;
  }

  void Send() {
    SmtpSession session(settings_.server, settings_.port, std::chrono::seconds(settings_.timeoutSeconds));
    session.Greeting();
    session.Helo(settings_.domain);
    session.MailFrom(sender_);
    int accepted = SendRecipients(session);
    list_.reset();  // its recipients are sent: delete it now
    if (accepted == 0) throw MailerFailure(FailureKind::kNoValidRecipients);
    session.Data();
    SendMessageText(settings_, keptHeader_, attachment_ ? &*attachment_ : nullptr, input_, session.writer());
    session.EndOfData();
    session.Quit();
  }

 private:
  int SendRecipients(SmtpSession& session) {
    switch (settings_.recipientSource) {
      case RecipientSource::kMessageHeader:
        return SendListRecipients(session, list_->path(), out_);
      case RecipientSource::kListFile:
        return SendListRecipients(session, settings_.listPath, out_);
      case RecipientSource::kCommandLine:
        break;
    }
    return SendCommandLineRecipients(session, settings_.recipients, out_);
  }

  const MailerSettings& settings_;
  const std::optional<FoundAttachment>& attachment_;
  platform::TextInput input_;
  std::ostream& out_;
  std::string sender_ = settings_.senderAddress;
  std::optional<platform::TempFile> list_;
  std::string keptHeader_;
};

int Run(const std::vector<std::string>& args, platform::File input, std::ostream& out) {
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
  if (ReadSwitches(args, first, settings, attachment, out) == CommandLineResult::ShowHelp) {
    out << UsageText();
    return kExitHelp;
  }
  if (settings.recipientSource == RecipientSource::kCommandLine && settings.recipients.empty()) {
    out << kNoRecipients << UsageText();
    return kExitRefused;
  }
  if (!input.IsOpen()) throw MailerFailure(FailureKind::kInputClosed);
  auto delivery = std::make_unique<Delivery>(settings, attachment, std::move(input), out);
  delivery->CaptureHeaderIfAsked();
  delivery->Send();
  return kExitSent;
}

}  // namespace

int RunMailer(const std::vector<std::string>& args, platform::File input, std::ostream& out) {
  try {
    return Run(args, std::move(input), out);
  } catch (const MailerFailure& failure) {
    out << failure.what();
    return failure.exitCode();
  }
}

}  // namespace mailer
