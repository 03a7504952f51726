// Reading the gateway's settings and finding the mailer.
#include "gateway/gateway_settings.h"

#include <system_error>

#include "gateway/fax_address.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace gateway {

using platform::ReadProfileString;

GatewaySettings ReadGatewaySettings(const std::string& iniPath) {
  GatewaySettings settings;
  settings.iniPath = iniPath;
  settings.sender = ReadProfileString("VOXTRAN", "VOXTRAN", "", iniPath);
  settings.international = ReadProfileString("VOXTRAN", "INTERNATIONAL", "No", iniPath);
  settings.defaultAreaCode = ReadProfileString("VOXTRAN", "DEFAULTAC", "", iniPath);
  settings.server = ReadProfileString("TELVO", "SERVER", "", iniPath);
  settings.sentUrl = ReadProfileString("TELVO", "SentURL", "", iniPath);
  settings.errorUrl = ReadProfileString("TELVO", "ErrorURL", "", iniPath);
  settings.maxDocuments = platform::ReadProfileInt("TELVO", "MaxDocuments", kDefaultMaxDocuments, iniPath);
  if (settings.maxDocuments < 1) settings.maxDocuments = kDefaultMaxDocuments;
  settings.responseTime = platform::ReadProfileInt("TELVO", "ResponseTime", kDefaultResponseTime, iniPath);
  if (settings.responseTime < 1) settings.responseTime = kDefaultResponseTime;
  // An empty domain could never be delivered, so it does not replace the
  // compiled-in one.
  settings.faxDomain = ReadProfileString("TELVO", "FAXDOMAIN", "", iniPath);
  if (settings.faxDomain.empty()) settings.faxDomain = CompiledFaxDomain();
  settings.logAll = platform::EqualsIgnoringCase(ReadProfileString("TELVO", "LOG", "errors", iniPath), "all");
  settings.logFile = ReadProfileString("TELVO", "LogFile", "", iniPath);
  settings.passEnvironment = ReadProfileString("TELVO", "PassEnvironment", "", iniPath);
  settings.allowGet = !platform::EqualsIgnoringCase(ReadProfileString("TELVO", "AllowGet", "YES", iniPath), "NO");
  settings.allowedOrigins = ReadProfileString("TELVO", "AllowedOrigins", "", iniPath);
  settings.mailer = LocateMailer(ReadProfileString("TELVO", "MAILER", "", iniPath));
  return settings;
}

std::optional<std::string> SettingsFileProblem(const std::string& iniPath) {
  try {
    platform::File file = platform::File::OpenForReading(iniPath);
    char first = 0;
    file.Read(&first, 1);
    return std::nullopt;
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;  // no file: the defaults
    // The portable wording where there is one ("Permission denied"), as the
    // runtime gave it before; else the system's own text.
    return error.code().default_error_condition().message();
  }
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
