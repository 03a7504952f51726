// The environment the mailer is started with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// The entries of `environment` (a null-terminated block of "NAME=value"
// entries) the mailer may see, and nothing else: PATH, the locale (LANG,
// LANGUAGE, every LC_*), TZ, HOME, TMPDIR, what the system needs to start
// a program (platform::SystemEnvironmentNames), and the names listed in
// `passNames` ([TELVO] PassEnvironment, separated by blanks or tabs) that
// are not NeverPassed. Then each "NAME=value" of `extra`, replacing an entry of
// the same name. VELOMAR_CONFIG_DIR is always telvo's own settings
// directory, so the mailer reads velomar.ini beside telvo.ini.
// The names PassEnvironment cannot pass: what the web server sets from the
// visitor's request (the CGI variables, HTTP_*, SSL_*, REDIRECT_*,
// PHP_AUTH_*; OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR pass) and what
// changes how programs start (LD_*, IFS, BASH_ENV, ENV). Letter case as the
// system compares names.
bool NeverPassed(std::string_view name);

// The names in `passNames` that are NeverPassed, each once, as written.
std::vector<std::string> NeverPassedNames(const std::string& passNames);

std::vector<std::string> MailerEnvironment(const char* const* environment, const std::string& passNames = "",
                                           const std::vector<std::string>& extra = {});

}  // namespace gateway
