// Reading the gateway's settings and finding the mailer.
#include "gateway/gateway_settings.h"

#include "gateway/fax_address.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace gateway {

GatewaySettings ReadGatewaySettings(platform::Profile profile) {
  GatewaySettings settings;
  settings.profile = std::move(profile);
  const platform::Profile& ini = settings.profile;
  settings.sender = ini.String("VOXTRAN", "VOXTRAN", "");
  settings.international = ini.String("VOXTRAN", "INTERNATIONAL", "No");
  settings.defaultAreaCode = ini.String("VOXTRAN", "DEFAULTAC", "");
  settings.server = ini.String("TELVO", "SERVER", "");
  settings.sentUrl = ini.String("TELVO", "SentURL", "");
  settings.errorUrl = ini.String("TELVO", "ErrorURL", "");
  settings.maxDocuments = ini.Int("TELVO", "MaxDocuments", kDefaultMaxDocuments);
  if (settings.maxDocuments < 1) settings.maxDocuments = kDefaultMaxDocuments;
  settings.responseTime = ini.Int("TELVO", "ResponseTime", kDefaultResponseTime);
  if (settings.responseTime < 1) settings.responseTime = kDefaultResponseTime;
  // An empty domain could never be delivered, so it does not replace the
  // compiled-in one.
  settings.faxDomain = ini.String("TELVO", "FAXDOMAIN", "");
  if (settings.faxDomain.empty()) settings.faxDomain = CompiledFaxDomain();
  settings.logAll = platform::EqualsIgnoringCase(ini.String("TELVO", "LOG", "errors"), "all");
  settings.logFile = ini.String("TELVO", "LogFile", "");
  settings.passEnvironment = ini.String("TELVO", "PassEnvironment", "");
  settings.allowGet = !platform::EqualsIgnoringCase(ini.String("TELVO", "AllowGet", "YES"), "NO");
  settings.allowedOrigins = ini.String("TELVO", "AllowedOrigins", "");
  settings.mailer = LocateMailer(ini.String("TELVO", "MAILER", ""));
  return settings;
}

std::string LocateMailer(const std::string& configured) {
  if (!configured.empty()) return configured;
  // Installed side by side, the gateway finds its own mailer whatever PATH
  // the web server gives CGI programs.
  std::string ownDirectory = platform::ExecutableDirectory();
  if (!ownDirectory.empty()) {
    std::string besideUs = platform::JoinPath(ownDirectory, platform::ProgramFileName("velomar"));
    if (platform::IsExecutable(besideUs)) return besideUs;
  }
  return platform::FindOnPath(platform::ProgramFileName("velomar"));
}

}  // namespace gateway
