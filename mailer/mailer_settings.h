// The settings of one velomar run: velomar.ini [SMTP], then the switches.
// They say what the run is to do; what it learns on the way (a captured
// sender, the temporary recipient list) belongs to the run, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mailer/run_output.h"
#include "mailer/secure_settings.h"

namespace mailer {

// Longest command-line value each text field takes (its width less the
// terminator). Longer values are refused.
inline constexpr std::size_t kTextFieldMax = 251;
inline constexpr std::size_t kSubjectMax = 249;

inline constexpr const char* kDefaultServer = "localhost";
inline constexpr const char* kDefaultDomain = "localhost.localdomain";
inline constexpr const char* kDefaultSender = "velomar";
inline constexpr int kDefaultTimeoutSeconds = 120;

// Who writes the message header.
enum class HeaderMode {
  kPassThrough,  // the input carries its own header
  kGenerated,    // -h: velomar writes From, Date, Message-ID, To, Subject and priority
  kCaptured,     // -t: the input's header, less Bcc, with Subject and priority added
                 //     (and Date and Message-ID when it has none)
};

// Where the recipients come from.
enum class RecipientSource {
  kCommandLine,    // the arguments after the switches
  kListFile,       // -l: one address per line of a file
  kMessageHeader,  // -t: the input's To, Cc and Bcc lines
};

// Settings an operator named that are not there: the defaults stand in.
struct MissingSettings {
  std::string path;
  bool directory = false;  // $VELOMAR_CONFIG_DIR; else the file of a "-path" argument
};

struct MailerSettings {
  std::string settingsPath;
  std::optional<MissingSettings> missing;
  // Lines for the operator about the settings file: keys of [SMTP]
  // velomar does not know.
  std::vector<std::string> notices;
  std::string server = kDefaultServer;
  std::int32_t port = 25;
  std::string senderName = kDefaultSender;
  std::string senderAddress = kDefaultSender;
  std::string domain = kDefaultDomain;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  std::string charset;  // Charset: the body's character set, 8bit; empty: us-ascii, 7bit
  std::string subject;
  std::int32_t priority = 0;  // 0: no priority line
  HeaderMode headerMode = HeaderMode::kPassThrough;
  RecipientSource recipientSource = RecipientSource::kCommandLine;
  bool readToEnd = false;               // -i: "." lines and Ctrl-Z bytes are data
  std::string listPath;                 // -l
  std::vector<std::string> recipients;  // command-line recipients, in the order given
  SecureSettings secure;
  OutputSettings output;
};

// Whether a first argument names the settings file ("-path", at least 5
// characters) rather than a switch.
bool NamesSettingsFile(const std::string& firstArgument);

// Finds the settings file (a first argument "-path" of at least 5
// characters, else velomar.ini in $VELOMAR_CONFIG_DIR, else the user's own
// velomar.ini when there is one, else velomar.ini in the settings
// directory) and reads it into `settings`. Returns the index of the first
// argument left for switches. A settings directory or "-path" file that does
// not exist is noted in `settings.missing`, unknown keys in
// `settings.notices`. Throws MailerFailure for a file that another account
// may change (or whose directory another may change) and for one that
// cannot be read.
std::size_t LoadSettingsFile(const std::vector<std::string>& args, MailerSettings& settings);

// The one line for the operator about settings that are not there.
std::string MissingSettingsNotice(const MissingSettings& missing);

}  // namespace mailer
