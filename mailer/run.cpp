#include "mailer/run.h"

#include <fcntl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "mailer/header_capture.h"
#include "mailer/mailer_failure.h"
#include "mailer/mailer_settings.h"
#include "mailer/message_text.h"
#include "mailer/recipients.h"
#include "mailer/smtp_session.h"
#include "mailer/usage.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

constexpr const char* kBanner = "Velomar v1.01 mailer for WIN32 (95/NT)";
constexpr const char* kNoRecipients = "Not enough arguments, recipients needed\n\n";

// The phases after start-up; the temporary list, when there is one, lives
// exactly as long as this object.
class Delivery {
 public:
  Delivery(MailerSettings& settings, int inputFd, std::ostream& out)
      : settings_(settings), input_(inputFd), out_(out) {}

  void CaptureHeaderIfAsked() {
    if (!settings_.parseHeader) return;
    try {
      list_.emplace("wml");
    } catch (const std::system_error& error) {
      throw MailerFailure(kExitRefused, std::string(error.what()) + "\n");
    }
    keptHeader_ = CaptureHeader(input_, *list_, settings_).keptHeader;
    FailIfUnread(input_);
    settings_.listPath = list_->path();
  }

  void Send() {
    SmtpSession session(settings_.server, settings_.port,
                        std::chrono::seconds(settings_.timeoutSeconds));
    session.Greeting();
    session.Helo(settings_.domain);
    session.MailFrom(settings_.senderAddress);
    int accepted = settings_.useList
                       ? SendListRecipients(session, settings_.listPath, out_)
                       : SendCommandLineRecipients(session, settings_.recipients, out_);
    list_.reset();  // its recipients are sent: delete it now
    if (accepted == 0) throw MailerFailure(kExitRefused, "\nNo valid recpients.\n");
    session.Data();
    SendMessageText(settings_, keptHeader_, input_, session.writer());
    session.EndOfData();
    session.Quit();
  }

 private:
  MailerSettings& settings_;
  platform::TextInput input_;
  std::ostream& out_;
  std::optional<platform::TempFile> list_;
  std::string keptHeader_;
};

int Run(const std::vector<std::string>& args, int inputFd, std::ostream& out) {
  out << "\n" << kBanner << "\n";
  if (args.empty()) {
    out << kNoRecipients << UsageText();
    return kExitRefused;
  }
  MailerSettings settings;
  std::size_t first = LoadSettingsFile(args, settings);
  if (ReadSwitches(args, first, settings, out) == CommandLineResult::ShowHelp) {
    out << UsageText();
    return kExitHelp;
  }
  if (settings.recipients.empty() && !settings.useList && !settings.parseHeader) {
    out << kNoRecipients << UsageText();
    return kExitRefused;
  }
  if (::fcntl(inputFd, F_GETFD) < 0) {
    throw MailerFailure(kExitRefused, "Standard input is closed: there is no message to send\n");
  }
  auto delivery = std::make_unique<Delivery>(settings, inputFd, out);
  delivery->CaptureHeaderIfAsked();
  delivery->Send();
  return kExitSent;
}

}  // namespace

int RunMailer(const std::vector<std::string>& args, int inputFd, std::ostream& out) {
  try {
    return Run(args, inputFd, out);
  } catch (const MailerFailure& failure) {
    out << failure.what();
    return failure.exitCode();
  }
}

}  // namespace mailer
