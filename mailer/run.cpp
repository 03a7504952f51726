#include "mailer/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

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
#include "platform/temp_file.h"
#include "platform/text_input.h"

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
        input_(std::move(input)),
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
    // Only a message that declares 8bit text needs to know whether the
    // server takes it; every other run greets as it always has.
    const bool eightBit = DeclaresEightBit(settings_, attachment_.has_value());
    SmtpSession session(settings_.server, settings_.port, std::chrono::seconds(settings_.timeoutSeconds));
    session.Greeting();
    if (eightBit) {
      session.Ehlo(settings_.domain);
    } else {
      session.Helo(settings_.domain);
    }
    session.MailFrom(sender_, eightBit && session.Offers("8BITMIME") ? " BODY=8BITMIME" : "");
    int accepted = SendRecipients(session);
    list_.reset();  // its recipients are sent: close it, and it is gone
    if (accepted == 0) throw MailerFailure(FailureKind::kNoValidRecipients);
    session.Data();
    SendMessageText(settings_, stamp_, captured_, attachment_ ? &*attachment_ : nullptr, input_,
                    session.writer());
    session.EndOfData();
    session.Quit();
  }

 private:
  int SendRecipients(SmtpSession& session) {
    switch (settings_.recipientSource) {
      case RecipientSource::kMessageHeader:
        return SendListRecipients(session, ReadBackList(), out_);
      case RecipientSource::kListFile:
        return SendListRecipients(session, settings_.listPath, out_);
      case RecipientSource::kCommandLine:
        break;
    }
    return SendCommandLineRecipients(session, settings_.recipients, out_);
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

int Run(const std::vector<std::string>& args, platform::File input, std::ostream& out) {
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
  RefuseLineBreaks(settings);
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
