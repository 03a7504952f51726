// telvo: the CGI gateway that turns a submitted fax form into one mail to the
// fax service per requested document. Exit status 0 when every mailed
// document was accepted by the mailer, else 1.
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "gateway/cgi_request.h"
#include "gateway/cgi_response.h"
#include "gateway/document_dispatch.h"
#include "gateway/gateway_settings.h"
#include "gateway/tokenizer.h"
#include "platform/settings_dir.h"

int main() {
  using namespace gateway;
  // A mailer that stops reading early must not end the gateway; the
  // remaining documents are still handled.
  std::signal(SIGPIPE, SIG_IGN);

  CCgiRequest request;
  std::optional<RequestRefusal> refusal = request.ReadRequest(STDIN_FILENO);
  if (refusal) {
    WriteRefusal(*refusal);
    return 1;
  }
  const std::string iniPath = platform::SettingsFile("telvo.ini");
  // A missing telvo.ini gives the defaults; one that is there but cannot be
  // read is a fault the operator must hear of, as no document will be found.
  bool settingsReadable = SettingsFileReadable(iniPath);
  GatewaySettings settings = ReadGatewaySettings(iniPath);
  WriteRedirect(settings.sentUrl);

  // Check boxes all named DOCUMENT arrive joined with "^": one dispatch per
  // name, in the order sent, empty names skipped.
  bool allAccepted = true;
  Tokenizer documents(UpToNul(request.GetField("DOCUMENT")));
  while (std::optional<std::string_view> name = documents.Next('^')) {
    if (DispatchDocument(std::string(*name), request, settings) == DispatchResult::kNotSent) allAccepted = false;
  }
  return allAccepted && settingsReadable ? 0 : 1;
}
