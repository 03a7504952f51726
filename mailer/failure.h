// What ended a velomar run early. The session and the parsers say what
// happened; failure.cpp alone turns that into the exit code and the one line
// printed, so each kind of failure is one row there.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace mailer {

// Exit codes of velomar.
enum ExitCode : int {
  kExitSent = 0,       // the end of data was accepted
  kExitInfo = 0,       // --help or --version was given
  kExitHelp = 1,       // -? was given
  kExitRefused = 2,    // bad input, or the server refused sender, recipients or message
  kExitConnection = 3, // no server, no SMTP greeting, or the connection failed
};

// The codes of sysexits.h, which ExitCodes=sysexits uses for a failed run so
// that a caller can tell "try again later" from "this will never go".
// Spelled out here: not every system has the header.
enum SysexitCode : int {
  kExUsage = 64,        // the command line is wrong
  kExDataErr = 65,      // the input is not a message that can be sent
  kExNoInput = 66,      // the input or an attachment cannot be read
  kExUnavailable = 69,  // the server will not take it, or cannot be used
  kExOsErr = 71,        // the system failed the run
  kExCantCreat = 73,    // a temporary file failed
  kExTempFail = 75,     // worth trying again later
  kExProtocol = 76,     // the server broke the protocol
  kExNoPerm = 77,       // the login was refused
  kExConfig = 78,       // the settings cannot be used
};

enum class FailureKind {
  // The connection
  kUnresolvable,      // subject: the server name
  kNoConnection,      // subject: the server name; detail: the port setting, printed whole
  kLost,              // subject: the step; detail: what the transport said
  kHandshakeFailed,   // as kLost, in the TLS handshake
  kNotSmtp,           // the greeting was not a 2xx reply; detail: it, escaped, when it has a code
  kNotSmtpReply,      // subject: the step; detail: the reply, which has no SMTP code
  kStrayReply,        // subject: the step after which reply bytes came that answer nothing
  // Encryption and login
  kEhloRefused,       // detail: the server's reply
  kNoStartTls,        // the server does not offer STARTTLS
  kStartTlsRefused,   // detail: the server's reply
  kTlsInjection,      // bytes came between the STARTTLS reply and the handshake
  kCertificate,       // subject: the server name; detail: the cause
  kTlsUnavailable,    // detail: the library that cannot be loaded, and why
  kNoAuth,            // the server does not offer AUTH
  kNoAuthMechanism,   // subject: the mechanisms asked for; detail: those offered
  kAuthRefused,       // detail: the server's reply
  kPlaintextAuth,     // the secret would go over an unencrypted connection
  kNoSecret,          // detail: why the secret cannot be had
  // The server's verdicts
  kSenderRefused,     // subject: the sender address; detail: the reply, escaped
  kNoValidRecipients, // detail: a temporary refusal's reply if there was one, else a refusal's
  kDataRefused,       // detail: the server's reply on one line
  kMessageRefused,    // detail: the server's reply on one line
  kOverSizeLimit,     // subject: the message's size; detail: the server's limit
  // Bad input
  kValueTooLong,      // subject: the switch as typed; detail: its longest value
  kBadSetting,        // subject: the settings key; detail: its value
  kUnusableSetting,   // subject: the settings key (and value); detail: why it cannot be used
  kSettingsUntrusted, // subject: the settings file; detail: "(who may change it); the fix"
  kSettingsUnreadable,  // subject: the settings file; detail: the system's reason
  kInputClosed,
  kInputUnreadable,   // detail: the system's reason
  kHeaderTooLong,
  kTempFile,          // detail: the system's reason, naming the directory
  kAttachmentUnreadable,  // subject: the attachment name; detail: the system's reason
  kStartedAsCgi,      // GATEWAY_INTERFACE is set: a web server ran velomar itself
  kAttachmentNotFound,    // subject: the path as typed
  kAttachmentUnopened,    // subject: the path as typed
  kAttachmentNameUnsafe,  // subject: the file name, its control characters as \xNN
  kLineBreakInValue,      // subject: the switch and the settings key of the value
  kMalformedValue,        // subject: where the value came from; detail: the shape it lacks, and the value
  kNoRandomness,          // detail: the system's reason
  kNoRecipients,          // the command line names no recipient
};

class MailerFailure : public std::exception {
 public:
  // A known `cause` follows the failure's own line as "Cause: <cause>", a
  // line that says it all by itself (a caller may log only the last line).
  explicit MailerFailure(FailureKind kind, std::string subject = {}, std::string detail = {},
                         const std::string& cause = {});
  // The port is printed as the setting holds it, whole, although only its
  // low 16 bits were the TCP port.
  static MailerFailure NoConnection(const std::string& server, std::int32_t portSetting, const std::string& cause) {
    return MailerFailure(FailureKind::kNoConnection, server, std::to_string(portSetting), cause);
  }

  FailureKind kind() const { return kind_; }
  int exitCode() const { return exitCode_; }
  // The exit code under ExitCodes=sysexits.
  int sysexitsCode() const { return sysexitsCode_; }
  // The text to print, with its own line ends.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  FailureKind kind_;
  int exitCode_;
  int sysexitsCode_;
  std::string text_;
};

}  // namespace mailer
