// telvo: the CGI gateway that turns a submitted fax form into one mail to the
// fax service per requested document, within [TELVO] ResponseTime, and then
// tells the visitor how that went. Exit status 0 when every mailed document
// was accepted by the mailer, else 1.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "gateway/cgi_request.h"
#include "gateway/cgi_response.h"
#include "gateway/document_dispatch.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"
#include "gateway/operator_log.h"
#include "gateway/request_guard.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/settings_dir.h"
#include "platform/stop_request.h"

int main() {
  using namespace gateway;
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

  // The settings come before the request, so that every operator's line
  // reaches LogFile, a refused request's too. A settings directory named and
  // not there is a mistake to hear of; the defaults still serve the request.
  if (std::optional<std::string> missing = platform::MissingConfiguredDirectory()) {
    ReportMissingSettingsDirectory(*missing);
  }
  const std::string iniPath = platform::SettingsFile("telvo.ini");
  // A missing telvo.ini gives the defaults; one that is there but cannot be
  // read is a fault the operator must hear of, as no document will be found.
  std::optional<std::string> settingsProblem = SettingsFileProblem(iniPath);
  if (settingsProblem) ReportUnreadableSettings(iniPath, *settingsProblem);
  GatewaySettings settings = ReadGatewaySettings(iniPath);
  UseLogFile(settings.logFile);

  CCgiRequest request;
  std::optional<RequestRefusal> refusal = request.ReadRequest(platform::File::StandardInput());
  if (refusal) {
    WriteRefusal(*refusal);
    return 1;
  }
  if (std::optional<GuardRefusal> guarded = GuardRequest(request, settings)) {
    WriteGuardRefusal(*guarded);
    return 1;
  }

  // Every document is judged before the first is mailed: a request that
  // cannot be faxed whole is not faxed at all.
  FaxRequest fax = ResolveRequest(request, settings);
  if (fax.refusal) {
    WriteRequestRefusal(fax, settings);
    return settingsProblem ? 1 : 0;
  }

  // The whole request ends within ResponseTime, so the answer comes before
  // the web server gives up waiting for it.
  const platform::Deadline deadline = started + std::chrono::seconds(std::min(settings.responseTime, 1L << 30));
  for (DocumentOutcome& outcome : fax.documents) {
    if (platform::StopRequested()) {
      StopDocument(outcome);
    } else {
      DispatchDocument(outcome, request, settings, deadline);
    }
    ReportOutcome(outcome, settings);
  }
  const DispatchVerdict verdict = JudgeDispatch(fax.documents);
  WriteVerdict(verdict, settings);
  return verdict == DispatchVerdict::kSent && !settingsProblem ? 0 : 1;
}
