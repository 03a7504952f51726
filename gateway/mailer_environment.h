// The environment the mailer is started with.
#pragma once

#include <string>
#include <vector>

namespace gateway {

// The entries of `environment` (a null-terminated block of "NAME=value"
// entries) the mailer may see, and nothing else: PATH, the locale (LANG,
// LANGUAGE, every LC_*), TZ, HOME, TMPDIR, what the system needs to start
// a program (platform::SystemEnvironmentNames), and the names listed in
// `passNames` ([TELVO] PassEnvironment, separated by blanks or tabs). Then each "NAME=value" of `extra`, replacing an entry of
// the same name. VELOMAR_CONFIG_DIR is always telvo's own settings
// directory, so the mailer reads velomar.ini beside telvo.ini.
std::vector<std::string> MailerEnvironment(const char* const* environment, const std::string& passNames = "",
                                           const std::vector<std::string>& extra = {});

}  // namespace gateway
