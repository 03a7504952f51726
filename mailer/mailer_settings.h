// The settings of one velomar run: velomar.ini [SMTP], then the switches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace mailer {

// Longest command-line value each text field takes (its width less the
// terminator). Longer values are refused.
inline constexpr std::size_t kTextFieldMax = 251;
inline constexpr std::size_t kSubjectMax = 249;

inline constexpr const char* kDefaultServer = "localhost";
inline constexpr const char* kDefaultDomain = "localhost.localdomain";
inline constexpr int kDefaultTimeoutSeconds = 120;

struct MailerSettings {
  std::string settingsPath;
  std::string server = kDefaultServer;
  std::int32_t port = 25;
  std::string senderName = "velomar";
  std::string senderAddress = "velomar";
  std::string domain = kDefaultDomain;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  std::string subject;
  std::int32_t priority = 0;  // 0: no priority line
  bool generateHeader = false;
  bool parseHeader = false;
  bool useList = false;
  std::string listPath;
  bool attach = false;
  std::string attachmentPath;       // as typed
  std::string attachmentMatchPath;  // the file the lookup found
  std::string attachmentName;       // its name without the directory
  // Opened at the lookup and held to the end, so that the file sent is the
  // file found, even if it is renamed or deleted in between.
  std::shared_ptr<std::FILE> attachmentFile;
  std::vector<std::string> recipients;  // command-line recipients, in the order given
};

enum class CommandLineResult { Run, ShowHelp };

// Finds the settings file (a first argument "-path" of at least 5
// characters, else velomar.ini in the settings directory) and reads it into
// `settings`. Returns the index of the first argument left for switches.
std::size_t LoadSettingsFile(const std::vector<std::string>& args, MailerSettings& settings);

// Reads the switches from `args[first]` on, then the recipients. Notices
// (unknown switch, missing value, attachment not found) go to `out`.
// Throws MailerFailure for a value too long for its field.
CommandLineResult ReadSwitches(const std::vector<std::string>& args, std::size_t first,
                               MailerSettings& settings, std::ostream& out);

// The standard decimal conversion the numeric switches use: leading blanks,
// an optional sign, digits; no digits gives 0.
std::int32_t ToInteger(const std::string& text);

}  // namespace mailer
