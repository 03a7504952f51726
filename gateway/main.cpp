// telvo: the CGI gateway that turns a submitted fax form into one mail to the
// fax service per requested document. Exit status 0 when every mailed
// document was accepted by the mailer, else 1.
#include <optional>
#include <string>

#include "gateway/cgi_request.h"
#include "gateway/cgi_response.h"
#include "gateway/document_dispatch.h"
#include "gateway/gateway_settings.h"
#include "gateway/tokenizer.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/settings_dir.h"

int main() {
  using namespace gateway;
  // A mailer that stops reading early must not end the gateway; the
  // remaining documents are still handled.
  platform::IgnoreBrokenPipes();
  // The response's header lines end in bare line feeds, as CGI has them.
  platform::UntranslatedStandardStreams();

  CCgiRequest request;
  std::optional<RequestRefusal> refusal = request.ReadRequest(platform::File::StandardInput());
  if (refusal) {
    WriteRefusal(*refusal);
    return 1;
  }
  const std::string iniPath = platform::SettingsFile("telvo.ini");
  // A missing telvo.ini gives the defaults; one that is there but cannot be
  // read is a fault the operator must hear of, as no document will be found.
  std::optional<std::string> settingsProblem = SettingsFileProblem(iniPath);
  if (settingsProblem) ReportUnreadableSettings(iniPath, *settingsProblem);
  GatewaySettings settings = ReadGatewaySettings(iniPath);
  WriteRedirect(settings.sentUrl);

  // Check boxes all named DOCUMENT arrive joined with "^": one dispatch per
  // name, in the order sent, empty names skipped.
  bool allAccepted = true;
  Tokenizer documents(UpToNul(request.GetField("DOCUMENT")));
  while (std::optional<std::string_view> name = documents.Next('^')) {
    DocumentOutcome outcome = ResolveDocument(std::string(*name), request, settings);
    ReportAddress(outcome);
    DispatchDocument(outcome, request, settings);
    ReportOutcome(outcome);
    if (outcome.result == DispatchResult::kNotSent) allAccepted = false;
  }
  return allAccepted && !settingsProblem ? 0 : 1;
}
