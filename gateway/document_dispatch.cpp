// Document delivery: the mailer run with its command line and message text,
// and the verdict on it.
#include "gateway/document_dispatch.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "gateway/mailer_environment.h"
#include "gateway/mailer_report.h"
#include "mailer/quoted_printable.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace gateway {

namespace {

constexpr const char* kStopped = "stopped by the web server";
constexpr const char* kTimeLimit = "time limit";
// Set to 1 in the mailer's environment, it asks for the progress lines.
constexpr std::string_view kProgressName = "VELOMAR_PROGRESS=";

// The words of "velomar -t -i [-a file] -s server"; without a server the
// mailer uses its own setting. -i makes the mailer read to the end of its
// input, so a FaxGram line holding only "." or a Ctrl-Z byte is faxed, not
// taken for the end (a mailer that does not know -i reads to the end too,
// as no end line comes).
std::vector<std::string> MailerArguments(DocumentType type, const DocumentProfile& profile,
                                         const std::string& server) {
  std::vector<std::string> words{"velomar", "-t", "-i"};
  if (type == DocumentType::kFaxDoc) words.insert(words.end(), {"-a", profile.file});
  if (!server.empty()) words.insert(words.end(), {"-s", server});
  return words;
}

// The end of a FaxGram's header and its body. A short-lined ASCII text goes
// without MIME lines, as it always has. Any other text says its character
// set and goes quoted-printable: the mailer's session may not take 8-bit
// text, and a relay folds a line over 998 octets, either of which would
// change what is faxed.
std::string FaxGramBody(const std::string& typed) {
  // A form's line breaks are CR LF; the mailer's input ends lines in LF.
  std::string text;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] != '\r') {
      text += typed[i];
    } else if (i + 1 >= typed.size() || typed[i + 1] != '\n') {
      text += '\n';
    }
  }
  text += '\n';
  std::optional<std::string_view> charset = platform::TextCharset(text);
  if (!charset && mailer::IsSevenBitText(text)) return "\n" + typed + "\n";
  return "MIME-Version: 1.0\nContent-Type: text/plain; charset=" + std::string(charset.value_or("us-ascii")) +
         "\nContent-Transfer-Encoding: quoted-printable\n\n" + mailer::QuotedPrintable(text);
}

// The header the mailer takes its recipient and sender from, and the body;
// closing the pipe ends the mailer's input.
std::string MessageText(DocumentType type, const std::string& address, const DocumentProfile& profile,
                        const CCgiRequest& request) {
  std::string text = "To: " + address + "\nFrom: " + profile.sender + "\n";
  switch (type) {
    case DocumentType::kFaxDoc:
      text += "Subject: faxdoc\n\nWe are faxing a MIME attached file.\n";
      break;
    case DocumentType::kFaxBack:
      text += "Subject: FAXBACK " + profile.file + "\n\nThis is simply a FAXBACK request.\n";
      break;
    case DocumentType::kFaxGram:
      text += "Subject: FaxGram\n" + FaxGramBody(UpToNul(request.GetField(profile.file)));
      break;
    case DocumentType::kUnknown:
      break;
  }
  return text;
}

// The mailer's environment: the allowed part of telvo's own, with the
// progress lines asked for.
std::vector<std::string> ProgressEnvironment(const GatewaySettings& settings) {
  return MailerEnvironment(platform::EnvironmentBlock(), settings.passEnvironment,
                           {std::string(kProgressName) + "1"});
}

// How one mailer run ended, and what it said on the way.
struct MailerRun {
  std::optional<platform::ChildProcess::Ending> ending;  // nothing when it could not be started
  std::string whyNotStarted;
  MailerReport report;
};

// Runs the mailer with `message` on its standard input, at most until
// `deadline`, reading its output into the run's report.
MailerRun RunMailer(const std::string& mailer, const std::vector<std::string>& words,
                    const std::vector<std::string>& environment, const std::string& message,
                    platform::Deadline deadline) {
  MailerRun run;
  if (mailer.empty()) {
    run.whyNotStarted = "no velomar beside telvo or on PATH, and no [TELVO] MAILER";
    return run;
  }
  try {
    platform::ChildProcess child(mailer, words, environment);
    auto read = [&](std::string_view bytes) {
      run.report.Add(bytes);
      // Accepted is sent: what the mailer does after that (its goodbye to
      // a server that may never answer it) is worth no more of the time.
      if (run.report.Accepted()) child.EndBy(platform::DeadlineAfter(kGoodbyeTime));
    };
    // A mailer that stops reading early is judged by its exit status alone.
    run.ending = child.Run(message, read, deadline);
    run.report.Finish();
  } catch (const std::exception& error) {
    run.whyNotStarted = error.what();
  }
  return run;
}

// The verdict on a document from how its mailer ran.
DeliveryOutcome Judge(const MailerRun& run) {
  using How = platform::ChildProcess::Ending::How;
  DeliveryOutcome outcome;
  if (!run.ending) {
    outcome.whyNot = run.whyNotStarted;
    return outcome;
  }
  const MailerReport& report = run.report;
  outcome.serverReply = report.ServerReply();
  if (run.ending->how == How::kExited) outcome.mailerStatus = run.ending->status;
  // The server took the message: whatever ended the mailer after that (its
  // goodbye, the time limit) does not undo it.
  if (report.Accepted() || outcome.mailerStatus == 0) {
    outcome.result = Delivery::kMailed;
    return outcome;
  }
  if (run.ending->how == How::kExited) {
    const int status = run.ending->status;
    outcome.whyNot = "mailer exit " + std::to_string(status);
    if (!report.LastLine().empty()) outcome.whyNot += ": " + report.LastLine();
    // Exit 3 is the connection lost or timed out; after the end of data
    // that leaves the server's verdict unheard.
    if (status == 3 && report.AwaitingVerdict()) outcome.result = Delivery::kUnknown;
    return outcome;
  }
  outcome.whyNot = run.ending->how == How::kTimedOut ? kTimeLimit : kStopped;
  if (report.AwaitingVerdict()) outcome.result = Delivery::kUnknown;
  return outcome;
}

}  // namespace

DeliveryOutcome DeliverDocument(const ReadyDocument& document, const CCgiRequest& request,
                                const GatewaySettings& settings, platform::Deadline deadline) {
  if (platform::TimeLeft(deadline) < kLeastTimeToStart) return {Delivery::kNotSent, std::nullopt, kTimeLimit, ""};
  return Judge(RunMailer(settings.mailer, MailerArguments(document.type, document.profile, settings.server),
                         ProgressEnvironment(settings),
                         MessageText(document.type, document.address, document.profile, request), deadline));
}

DeliveryOutcome StoppedDelivery() { return {Delivery::kNotSent, std::nullopt, kStopped, ""}; }

DispatchVerdict JudgeDispatch(const std::vector<DeliveryOutcome>& outcomes) {
  bool anySent = false;
  bool anyNotSent = false;
  for (const DeliveryOutcome& outcome : outcomes) {
    // One unknown outcome rules: asking again could fax that document twice.
    if (outcome.result == Delivery::kUnknown) return DispatchVerdict::kUnconfirmed;
    if (outcome.result == Delivery::kMailed) anySent = true;
    if (outcome.result == Delivery::kNotSent) anyNotSent = true;
  }
  if (!anyNotSent) return DispatchVerdict::kSent;
  return anySent ? DispatchVerdict::kPartlySent : DispatchVerdict::kNotSent;
}

std::string_view VerdictName(DispatchVerdict verdict) {
  switch (verdict) {
    case DispatchVerdict::kSent:
      return "sent";
    case DispatchVerdict::kNotSent:
      return "not-sent";
    case DispatchVerdict::kPartlySent:
      return "partly-sent";
    case DispatchVerdict::kUnconfirmed:
      return "unconfirmed";
  }
  return "not-sent";
}

}  // namespace gateway
