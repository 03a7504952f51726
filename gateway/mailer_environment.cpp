// An allow-list: the web server's environment holds the visitor's request
// (the request line, the headers, REDIRECT_* and SSL_CLIENT_* copies) and
// may hold what changes how programs start (LD_PRELOAD, IFS, BASH_ENV). The
// mailer and its PasswordCommand get only what they need to run.
#include "gateway/mailer_environment.h"

#include <string_view>

#include "platform/process.h"
#include "platform/settings_dir.h"

namespace gateway {
namespace {

constexpr std::string_view kNeeded[] = {"PATH", "LANG", "LANGUAGE", "TZ", "HOME", "TMPDIR"};

constexpr std::string_view kNeverPassed[] = {
    "AUTH_TYPE", "CONTENT_LENGTH", "CONTENT_TYPE", "GATEWAY_INTERFACE", "PATH_INFO", "PATH_TRANSLATED",
    "QUERY_STRING", "DOCUMENT_ROOT", "UNIQUE_ID", "HTTPS", "IFS", "BASH_ENV", "ENV"};
constexpr std::string_view kNeverPassedPrefixes[] = {"REMOTE_", "REQUEST_", "SCRIPT_", "SERVER_", "CONTEXT_",
                                                     "HTTP_", "SSL_", "REDIRECT_", "PHP_AUTH_", "LD_"};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::size_t end = text.find_first_of(" \t");
    words.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return words;
}

bool Listed(std::string_view name, const std::vector<std::string_view>& names) {
  for (std::string_view listed : names) {
    if (platform::SameEnvironmentName(name, listed)) return true;
  }
  return false;
}

bool Passes(std::string_view name, const std::vector<std::string_view>& passed) {
  if (name.starts_with("LC_")) return true;
  for (std::string_view needed : kNeeded) {
    if (platform::SameEnvironmentName(name, needed)) return true;
  }
  return Listed(name, platform::SystemEnvironmentNames()) || (Listed(name, passed) && !NeverPassed(name));
}

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool NeverPassed(std::string_view name) {
  // OpenSSL's own, which no web server sets from a request: the mailer's
  // TLS may need them.
  for (std::string_view openssl : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (platform::SameEnvironmentName(name, openssl)) return false;
  }
  for (std::string_view never : kNeverPassed) {
    if (platform::SameEnvironmentName(name, never)) return true;
  }
  for (std::string_view prefix : kNeverPassedPrefixes) {
    if (name.size() >= prefix.size() && platform::SameEnvironmentName(name.substr(0, prefix.size()), prefix)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> NeverPassedNames(const std::string& passNames) {
  std::vector<std::string> never;
  std::vector<std::string_view> seen;
  for (std::string_view name : Words(passNames)) {
    if (!NeverPassed(name) || Listed(name, seen)) continue;
    seen.push_back(name);
    never.emplace_back(name);
  }
  return never;
}

std::vector<std::string> MailerEnvironment(const char* const* environment, const std::string& passNames,
                                           const std::vector<std::string>& extra) {
  const std::vector<std::string_view> passed = Words(passNames);
  std::vector<std::string_view> replaced;
  for (const std::string& entry : extra) replaced.push_back(NameOf(entry));
  std::vector<std::string> kept;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    std::string_view name = NameOf(*entry);
    // A name alone is no entry; "=C:=C:\" style entries (Windows' per-drive
    // directories) have an empty name and are not passed.
    if (!name.empty() && !platform::SameEnvironmentName(name, "VELOMAR_CONFIG_DIR") && Passes(name, passed) &&
        !Listed(name, replaced)) {
      kept.emplace_back(*entry);
    }
  }
  // The mailer reads velomar.ini beside telvo.ini, never a per-user file of
  // whoever runs the web server.
  kept.push_back("VELOMAR_CONFIG_DIR=" + platform::SettingsDirectory());
  kept.insert(kept.end(), extra.begin(), extra.end());
  return kept;
}

}  // namespace gateway
