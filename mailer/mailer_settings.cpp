// velomar.ini: where it is and the keys of its [SMTP] section.
#include "mailer/mailer_settings.h"

#include "platform/profile.h"
#include "platform/settings_dir.h"

namespace mailer {
namespace {

constexpr const char* kSection = "SMTP";

}  // namespace

std::size_t LoadSettingsFile(const std::vector<std::string>& args, MailerSettings& settings) {
  std::size_t first = 0;
  if (!args.empty() && args[0].size() >= 5 && args[0][0] == '-') {
    settings.settingsPath = args[0].substr(1);
    first = 1;
  } else {
    settings.settingsPath = platform::SettingsFile("velomar.ini");
  }
  const std::string& path = settings.settingsPath;
  settings.server = platform::ReadProfileString(kSection, "Server", kDefaultServer, path);
  settings.senderName = platform::ReadProfileString(kSection, "From", kDefaultSender, path);
  settings.domain = platform::ReadProfileString(kSection, "Domain", kDefaultDomain, path);
  settings.senderAddress = platform::ReadProfileString(kSection, "Address", kDefaultSender, path);
  settings.charset = platform::ReadProfileString(kSection, "Charset", "", path);
  // A value of up to 259 characters is read; the fields take less.
  for (std::string* field :
       {&settings.server, &settings.senderName, &settings.domain, &settings.senderAddress, &settings.charset}) {
    if (field->size() > kTextFieldMax) field->resize(kTextFieldMax);
  }
  settings.secure = ReadSecureSettings(path);
  // Without a Port key the port follows the TLS mode: 25, 587 or 465.
  settings.port = static_cast<std::int32_t>(
      platform::ReadProfileInt(kSection, "Port", DefaultPort(settings.secure.tls), path));
  long timeout = platform::ReadProfileInt(kSection, "Timeout", kDefaultTimeoutSeconds, path);
  settings.timeoutSeconds = timeout > 0 && timeout <= 86400 ? static_cast<int>(timeout)
                                                            : kDefaultTimeoutSeconds;
  return first;
}

}  // namespace mailer
