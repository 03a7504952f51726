// The environment the mailer is started with.
#pragma once

#include <string>
#include <vector>

namespace gateway {

// `environment` (a null-terminated block of "NAME=value" entries) less the
// CGI request variables: GATEWAY_INTERFACE, REQUEST_METHOD, QUERY_STRING,
// PATH_INFO, PATH_TRANSLATED and every CONTENT_*, HTTP_*, REMOTE_*, SERVER_*
// and SCRIPT_* name. Everything else passes, and VELOMAR_CONFIG_DIR is set
// to telvo's own settings directory.
std::vector<std::string> MailerEnvironment(const char* const* environment);

}  // namespace gateway
