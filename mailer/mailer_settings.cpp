// velomar.ini: where it is and the keys of its [SMTP] section.
#include "mailer/mailer_settings.h"

#include <algorithm>
#include <string_view>

#include "mailer/escaped_text.h"
#include "mailer/failure.h"
#include "mailer/value_syntax.h"
#include "platform/ascii.h"
#include "platform/path_exists.h"
#include "platform/profile.h"
#include "platform/settings_dir.h"
#include "platform/settings_trust.h"
#include "mailer/failure.h"

namespace mailer {
namespace {

constexpr const char* kSection = "SMTP";
constexpr int kMaxTimeoutSeconds = 86400;

// Every key velomar reads from [SMTP]; any other there is a typo to point at.
constexpr std::string_view kKnownKeys[] = {
    "Server",    "From",   "Domain",         "Address", "Charset", "Port",         "Timeout",         "TLS",
    "TLSVerify", "CAFile", "TLSFingerprint", "User",    "Auth",    "PasswordFile", "PasswordCommand", "AuthPlaintext",
    "Quiet",     "ExitCodes",
};

bool Among(std::string_view key, const auto& names) {
  for (std::string_view name : names) {
    if (platform::EqualsIgnoringCase(name, key)) return true;
  }
  return false;
}

// The keys of [SMTP] velomar does not know, each once.
std::vector<std::string> UnknownKeys(const platform::Profile& profile) {
  std::vector<std::string> unknown;
  for (const std::string& key : profile.Keys(kSection)) {
    if (!Among(key, kKnownKeys) && !Among(key, unknown)) unknown.push_back(key);
  }
  return unknown;
}

// A key of velomar's own that counts something: digits only, from 1 to
// `max`. Anything else ("15s", "-1", "0") is refused rather than read as
// some other number.
int WholeNumber(const platform::Profile& profile, const char* key, int fallback, int max) {
  std::string value = profile.String(kSection, key, "");
  if (value.empty()) return fallback;
  std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
  if (!IsWholeNumber(value) || digits.empty() || digits.size() > 9 || std::stoi(digits) > max) {
    throw MailerFailure(FailureKind::kBadSetting, key, EscapedText(value));
  }
  return std::stoi(digits);
}

// Where velomar.ini is, from the first of these places that applies: a
// first argument "-path" of at least 5 characters; VELOMAR_CONFIG_DIR; the
// user's own file when it exists; the compiled-in settings directory.
// Returns the index of the first argument left for switches.
std::size_t LocateSettingsFile(const std::vector<std::string>& args, MailerSettings& settings) {
  if (!args.empty() && NamesSettingsFile(args[0])) {
    settings.settingsPath = args[0].substr(1);
    if (!platform::PathExists(settings.settingsPath)) settings.missing = MissingSettings{settings.settingsPath, false};
    return 1;
  }
  if (platform::SettingsDirectoryChosen()) {
    settings.settingsPath = platform::SettingsFile("velomar.ini");
    // A missing velomar.ini in the directory is the normal case of the
    // defaults; a directory named and not there is a mistake.
    if (std::optional<std::string> dir = platform::MissingConfiguredDirectory()) {
      settings.missing = MissingSettings{*dir, true};
    }
    return 0;
  }
  std::optional<std::string> own = platform::UserSettingsFile("velomar.ini");
  settings.settingsPath = own && platform::PathExists(*own) ? *own : platform::SettingsFile("velomar.ini");
  return 0;
}

// A settings file names a command velomar runs (PasswordCommand) and where
// the mail goes: one that another account may change is not used at all.
void RefuseUntrustedFile(const std::string& path) {
  if (!platform::PathExists(path)) return;
  if (std::optional<platform::UntrustedSettings> untrusted = platform::SettingsChangeableByOthers(path)) {
    std::string state = untrusted->directory ? "directory " + untrusted->path + ", " + untrusted->state
                                             : untrusted->state;
    throw MailerFailure(FailureKind::kSettingsUntrusted, path, "(" + state + "); " + untrusted->fix);
  }
}

}  // namespace

bool NamesSettingsFile(const std::string& firstArgument) {
  return firstArgument.size() >= 5 && firstArgument[0] == '-';
}

std::size_t LoadSettingsFile(const std::vector<std::string>& args, MailerSettings& settings) {
  std::size_t first = LocateSettingsFile(args, settings);
  RefuseUntrustedFile(settings.settingsPath);
  const platform::Profile profile(settings.settingsPath);
  // The defaults in place of settings the operator wrote would send the
  // mail elsewhere, or not at all, with a misleading failure later.
  if (!profile.problem().empty()) {
    throw MailerFailure(FailureKind::kSettingsUnreadable, profile.path(), profile.problem());
  }
  // First: a bad value further on already ends the run as these ask.
  ReadOutputSettings(profile, settings.output);
  for (const std::string& key : UnknownKeys(profile)) {
    settings.notices.push_back("velomar: unknown key '" + key + "' in [" + kSection + "] of " + profile.path() +
                               "; ignored\n");
  }
  settings.server = profile.String(kSection, "Server", kDefaultServer);
  settings.senderName = profile.String(kSection, "From", kDefaultSender);
  settings.domain = profile.String(kSection, "Domain", kDefaultDomain);
  settings.senderAddress = profile.String(kSection, "Address", kDefaultSender);
  settings.charset = profile.String(kSection, "Charset", "");
  // A value of up to 259 characters is read; the fields take less.
  for (std::string* field :
       {&settings.server, &settings.senderName, &settings.domain, &settings.senderAddress, &settings.charset}) {
    if (field->size() > kTextFieldMax) field->resize(kTextFieldMax);
  }
  settings.secure = ReadSecureSettings(profile);
  // Without a Port key the port follows the TLS mode: 25, 587 or 465.
  settings.port = static_cast<std::int32_t>(profile.Int(kSection, "Port", DefaultPort(settings.secure.tls)));
  settings.timeoutSeconds = WholeNumber(profile, "Timeout", kDefaultTimeoutSeconds, kMaxTimeoutSeconds);
  return first;
}

std::string MissingSettingsNotice(const MissingSettings& missing) {
  if (missing.directory) {
    return "velomar: settings directory " + missing.path +
           " (VELOMAR_CONFIG_DIR) does not exist; using the defaults\n";
  }
  return "velomar: settings file " + missing.path + " does not exist; using the defaults\n";
}

}  // namespace mailer
