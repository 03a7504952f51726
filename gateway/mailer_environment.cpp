// Nothing of the visitor's request reaches the mailer through its
// environment, and the mailer never takes itself to be a CGI program.
#include "gateway/mailer_environment.h"

#include <string_view>

#include "platform/settings_dir.h"

namespace gateway {
namespace {

constexpr std::string_view kRequestNames[] = {"GATEWAY_INTERFACE", "REQUEST_METHOD", "QUERY_STRING", "PATH_INFO",
                                              "PATH_TRANSLATED"};
constexpr std::string_view kRequestPrefixes[] = {"CONTENT_", "HTTP_", "REMOTE_", "SERVER_", "SCRIPT_"};

bool IsRequestVariable(std::string_view name) {
  for (std::string_view exact : kRequestNames) {
    if (name == exact) return true;
  }
  for (std::string_view prefix : kRequestPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> MailerEnvironment(const char* const* environment) {
  std::vector<std::string> kept;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    if (!IsRequestVariable(name) && name != "VELOMAR_CONFIG_DIR") kept.emplace_back(text);
  }
  // The mailer reads velomar.ini beside telvo.ini, never a per-user file of
  // whoever runs the web server.
  kept.push_back("VELOMAR_CONFIG_DIR=" + platform::SettingsDirectory());
  return kept;
}

}  // namespace gateway
