// Reading the gateway's settings and finding the mailer.
#include "gateway/gateway_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gateway/fax_address.h"
#include "platform/child_process.h"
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
  // An empty domain could never be delivered, so it does not replace the
  // compiled-in one.
  settings.faxDomain = ReadProfileString("TELVO", "FAXDOMAIN", "", iniPath);
  if (settings.faxDomain.empty()) settings.faxDomain = CompiledFaxDomain();
  settings.mailer = LocateMailer(ReadProfileString("TELVO", "MAILER", "", iniPath));
  return settings;
}

bool SettingsFileReadable(const std::string& iniPath) {
  std::FILE* file = std::fopen(iniPath.c_str(), "r");
  if (file == nullptr && errno == ENOENT) return true;  // no file: the defaults
  int error = 0;
  if (file != nullptr && (std::fgetc(file), std::ferror(file))) error = errno;
  if (file == nullptr) error = errno;
  if (file != nullptr) std::fclose(file);
  if (error == 0) return true;
  std::fprintf(stderr, "telvo: cannot read %s: %s\n", iniPath.c_str(), std::strerror(error));
  return false;
}

std::string LocateMailer(const std::string& configured) {
  if (!configured.empty()) return configured;
  // Installed side by side, the gateway finds its own mailer whatever PATH
  // the web server gives CGI programs.
  std::string ownDirectory = platform::ExecutableDirectory();
  if (!ownDirectory.empty()) {
    std::string besideUs = ownDirectory + "/velomar";
    if (::access(besideUs.c_str(), X_OK) == 0) return besideUs;
  }
  return platform::FindOnPath("velomar");
}

}  // namespace gateway
