// telvo: the CGI gateway that turns a submitted fax form into one mail to the
// fax service per requested document, within [TELVO] ResponseTime, and then
// tells the visitor how that went. Exit status 0 when every mailed document
// was accepted by the mailer, else 1.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gateway/cgi_request.h"
#include "gateway/cgi_response.h"
#include "gateway/document_dispatch.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"
#include "gateway/mailer_environment.h"
#include "gateway/operator_log.h"
#include "gateway/request_guard.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/process.h"
#include "platform/settings_dir.h"
#include "platform/stop_request.h"

namespace {

using namespace gateway;

// What telvo answers and the exit status it ends with.
struct Served {
  CgiAnswer answer;
  int exitStatus;
};

// The settings come before the request, so that every operator's line
// reaches LogFile, a refused request's too. telvo.ini is read once; a
// settings directory named and not there is a mistake to hear of, and so
// is a telvo.ini that is there but cannot be read (no document will be
// found); the defaults still serve the request.
GatewaySettings ReadSettings() {
  if (std::optional<std::string> missing = platform::MissingConfiguredDirectory()) {
    ReportMissingSettingsDirectory(*missing);
  }
  platform::Profile profile(platform::SettingsFile("telvo.ini"));
  if (!profile.problem().empty()) ReportUnreadableSettings(profile.path(), profile.problem());
  GatewaySettings settings = ReadGatewaySettings(std::move(profile));
  UseLogFile(settings.logFile);
  for (const std::string& name : NeverPassedNames(settings.passEnvironment)) ReportNeverPassed(name);
  return settings;
}

// Every document mailed in turn, each within what is left of `deadline`.
DispatchVerdict Deliver(const FaxRequest& fax, const CCgiRequest& request, const GatewaySettings& settings,
                        platform::Deadline deadline) {
  std::vector<DeliveryOutcome> outcomes;
  for (const ReadyDocument& document : fax.documents) {
    outcomes.push_back(platform::StopRequested() ? StoppedDelivery()
                                                 : DeliverDocument(document, request, settings, deadline));
    ReportOutcome(document, outcomes.back(), settings);
  }
  return JudgeDispatch(outcomes);
}

Served Serve(std::chrono::steady_clock::time_point started) {
  GatewaySettings settings = ReadSettings();
  const int settingsStatus = settings.profile.problem().empty() ? 0 : 1;
  // The whole request, its reading included, ends within ResponseTime, so
  // the answer comes before the web server gives up waiting for it.
  const platform::Deadline deadline = started + std::chrono::seconds(std::min(settings.responseTime, 1L << 30));

  CCgiRequest request;
  if (std::optional<RequestRefusal> refusal = request.ReadRequest(platform::File::StandardInput(), deadline)) {
    return {AnswerRefusal(*refusal), 1};
  }
  if (std::optional<GuardRefusal> guarded = GuardRequest(request, settings)) {
    return {AnswerGuardRefusal(*guarded), 1};
  }
  // Every document is checked before the first is mailed: a request that
  // cannot be faxed whole is not faxed at all.
  FaxRequest fax = CheckRequest(request, settings);
  if (fax.refusal) return {AnswerRequestRefusal(fax, settings), settingsStatus};

  const DispatchVerdict verdict = Deliver(fax, request, settings, deadline);
  return {AnswerVerdict(verdict, settings), verdict == DispatchVerdict::kSent ? settingsStatus : 1};
}

}  // namespace

int main() {
  // Before anything is opened: a pipe must never become the response.
  platform::GuardStandardStreams();
  // The run's id and client, stamped when the request comes in.
  StartOperatorLog();
  // A mailer that stops reading early must not end the gateway; the
  // remaining documents are still handled.
  platform::IgnoreBrokenPipes();
  // The response's header lines end in bare line feeds, as CGI has them.
  platform::UntranslatedStandardStreams();
  // A web server that gives up on the request sends SIGTERM (on Windows a
  // console's Ctrl-Break or close): the running mailer is ended and every
  // document left is reported.
  platform::WatchForStopRequests();
  HoldResponse();
  // The visitor's wait counts from here.
  const auto started = std::chrono::steady_clock::now();
  const Served served = Serve(started);
  WriteAnswer(served.answer);
  return served.exitStatus;
}
