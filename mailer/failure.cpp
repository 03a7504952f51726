// The one table from what went wrong to velomar's exit code and message.
#include "mailer/failure.h"

#include "mailer/usage.h"

namespace mailer {
namespace {

// A failure's code under ExitCodes=sysexits. A row that judges a server's
// reply (its detail starts with the reply) names the code of a permanent
// refusal: a 4xx reply is temporary at every step, and a reply that is
// neither positive nor a refusal breaks the protocol.
struct Sysexit {
  constexpr Sysexit(int code) : code(code) {}  // NOLINT: the table's rows read as plain codes
  int code;
  bool byReply = false;

  int For(const std::string& detail) const {
    if (!byReply || detail.empty()) return code;
    switch (detail[0]) {
      case '4':
        return kExTempFail;
      case '5':
        return code;
      default:
        return kExProtocol;
    }
  }
};

constexpr Sysexit ByReply(int permanent) {
  Sysexit sysexit(permanent);
  sysexit.byReply = true;
  return sysexit;
}

struct Verdict {
  int exitCode;     // the classic code
  Sysexit sysexit;  // the code under ExitCodes=sysexits
  std::string text;
};

// The line after a refusal whose own text does not carry the reply.
std::string ServerReply(const std::string& escapedReply) {
  return escapedReply.empty() ? std::string() : "Server reply: " + escapedReply + "\n";
}

Verdict Judge(FailureKind kind, const std::string& subject, const std::string& detail) {
  switch (kind) {
    case FailureKind::kUnresolvable:
      return {kExitConnection, kExTempFail, "Server name (" + subject + ") could not be resolved.\n"};
    case FailureKind::kNoConnection:
      return {kExitConnection, kExTempFail, "Could not connect to server (" + subject + "), port (" + detail + ")\n"};
    case FailureKind::kLost:
      return {kExitConnection, kExTempFail, "SMTP " + subject + " failed: " + detail + "\n"};
    case FailureKind::kHandshakeFailed:
      return {kExitConnection, kExUnavailable, "SMTP " + subject + " failed: " + detail + "\n"};
    case FailureKind::kNotSmtp:
      return {kExitConnection, ByReply(kExUnavailable), "Server error or not SMTP Server\n" + ServerReply(detail)};
    case FailureKind::kNotSmtpReply:
      return {kExitConnection, kExProtocol, "SMTP " + subject + " failed: the reply is not SMTP: " + detail + "\n"};
    case FailureKind::kStrayReply:
      // Before the end of data nothing was ended; after it the verdict read
      // may answer something else, so the message's fate is unknown.
      return {kExitConnection, kExProtocol,
              subject == "end of data"
                  ? "SMTP end of data failed: the server sent replies to no command; "
                    "whether the message was accepted is unknown\n"
                  : "SMTP " + subject + " failed: the server sent a reply to no command; "
                    "the message was not ended\n"};
    case FailureKind::kEhloRefused:
      return {kExitRefused, ByReply(kExUnavailable), "Server refused EHLO: " + detail + "\n"};
    case FailureKind::kNoStartTls:
      return {kExitRefused, kExUnavailable, "Server does not offer STARTTLS: nothing sent in clear\n"};
    case FailureKind::kStartTlsRefused:
      return {kExitRefused, ByReply(kExUnavailable), "Server refused STARTTLS: " + detail + "\n"};
    case FailureKind::kTlsInjection:
      return {kExitConnection, kExProtocol, "SMTP STARTTLS failed: the server sent data before the TLS handshake\n"};
    case FailureKind::kCertificate:
      return {kExitRefused, kExUnavailable, "TLS certificate of " + subject + " refused: " + detail + "\n"};
    case FailureKind::kTlsUnavailable:
      return {kExitRefused, kExUnavailable, "TLS is not available: " + detail + "\n"};
    case FailureKind::kNoAuth:
      return {kExitRefused, kExUnavailable, "Server does not offer AUTH\n"};
    case FailureKind::kNoAuthMechanism:
      return {kExitRefused, kExUnavailable, "Server offers no AUTH mechanism asked for (" + subject + "); it offers: " + detail + "\n"};
    case FailureKind::kAuthRefused:
      return {kExitRefused, ByReply(kExNoPerm), "Server refused AUTH: " + detail + "\n"};
    case FailureKind::kPlaintextAuth:
      return {kExitRefused, kExConfig, "Refusing to send the password over an unencrypted connection "
                            "(set TLS, or AuthPlaintext=yes)\n"};
    case FailureKind::kNoSecret:
      return {kExitRefused, kExConfig, "No password: " + detail + "\n"};
    case FailureKind::kBadSetting:
      return {kExitRefused, kExConfig, "Setting " + subject + "=" + detail + " is not valid\n"};
    case FailureKind::kUnusableSetting:
      return {kExitRefused, kExConfig, "Setting " + subject + " cannot be used: " + detail + "\n"};
    case FailureKind::kSettingsUntrusted:
      return {kExitRefused, kExConfig,
              "Settings file " + subject + " is not used: it may be changed by others " + detail + "\n"};
    case FailureKind::kSettingsUnreadable:
      return {kExitRefused, kExConfig, "Settings file " + subject + " cannot be read: " + detail + "\n"};
    case FailureKind::kSenderRefused:
      return {kExitRefused, ByReply(kExUnavailable), "Error sending mail from user [" + subject + "]\n" + ServerReply(detail)};
    case FailureKind::kNoValidRecipients:
      // "recpients" is how scripts written for this mailer know this line.
      return {kExitRefused, ByReply(kExUnavailable), "\nNo valid recpients.\n"};
    case FailureKind::kDataRefused:
      return {kExitRefused, ByReply(kExUnavailable), "Server refused DATA: " + detail + "\n"};
    case FailureKind::kMessageRefused:
      return {kExitRefused, ByReply(kExUnavailable), "Server refused the message: " + detail + "\n"};
    case FailureKind::kOverSizeLimit:
      return {kExitRefused, kExUnavailable,
              "Message of " + subject + " octets is over the server's limit of " + detail +
                  " octets (SIZE); nothing was sent\n"};
    case FailureKind::kValueTooLong:
      return {kExitRefused, kExUsage,
              "Value for switch '" + subject + "' is too long (at most " + detail + " characters)\n"};
    case FailureKind::kInputClosed:
      return {kExitRefused, kExNoInput, "Standard input is closed: there is no message to send\n"};
    case FailureKind::kInputUnreadable:
      return {kExitRefused, kExNoInput, "Could not read the message: " + detail + "\n"};
    case FailureKind::kHeaderTooLong:
      return {kExitRefused, kExDataErr, "Message header too long (more than 1 MiB)\n"};
    case FailureKind::kTempFile:
      return {kExitRefused, kExCantCreat, detail + "\n"};
    case FailureKind::kAttachmentUnreadable:
      return {kExitRefused, kExNoInput, "Attachment '" + subject + "' could not be read: " + detail + "\n"};
    case FailureKind::kStartedAsCgi:
      return {kExitRefused, kExUsage, "velomar does not run as a CGI program (GATEWAY_INTERFACE is set)\n"};
    // The two lookup failures keep the notices' old text, "\n\b" included:
    // scripts written for this mailer match these lines as they are.
    case FailureKind::kAttachmentNotFound:
      return {kExitRefused, kExNoInput, "\n\bAttachment '" + subject + "' could not be found\n"};
    case FailureKind::kAttachmentUnopened:
      return {kExitRefused, kExNoInput, "\n\bAttachment '" + subject + "' could not be opened\n"};
    case FailureKind::kAttachmentNameUnsafe:
      return {kExitRefused, kExUsage, "Attachment name '" + subject + "' holds a control character\n"};
    case FailureKind::kLineBreakInValue:
      return {kExitRefused, kExUsage, "Value for " + subject + " holds a line break (CR or LF)\n"};
    case FailureKind::kMalformedValue:
      // A switch's value is the caller's mistake; a key's, the settings'.
      return {kExitRefused, subject.rfind("'-", 0) == 0 ? kExUsage : kExConfig,
              "Value for " + subject + " is not " + detail + "\n"};
    case FailureKind::kNoRandomness:
      return {kExitRefused, kExOsErr, "Could not make the message's unique names: " + detail + "\n"};
    case FailureKind::kNoRecipients:
      return {kExitRefused, kExUsage, "Not enough arguments, recipients needed\n\n" + UsageText()};
  }
  return {kExitRefused, kExUsage, "Unknown failure\n"};
}

}  // namespace

MailerFailure::MailerFailure(FailureKind kind, std::string subject, std::string detail, const std::string& cause)
    : kind_(kind) {
  Verdict verdict = Judge(kind, subject, detail);
  exitCode_ = verdict.exitCode;
  sysexitsCode_ = verdict.sysexit.For(detail);
  text_ = std::move(verdict.text);
  if (!cause.empty()) text_ += "Cause: " + cause + "\n";
}

}  // namespace mailer
