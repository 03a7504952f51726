// The one table from what went wrong to velomar's exit code and message.
#include "mailer/failure.h"

namespace mailer {
namespace {

struct Verdict {
  int exitCode;
  std::string text;
};

// The line after a refusal whose own text does not carry the reply.
std::string ServerReply(const std::string& escapedReply) {
  return escapedReply.empty() ? std::string() : "Server reply: " + escapedReply + "\n";
}

Verdict Judge(FailureKind kind, const std::string& subject, const std::string& detail) {
  switch (kind) {
    case FailureKind::kUnresolvable:
      return {kExitConnection, "Server name (" + subject + ") could not be resolved.\n"};
    case FailureKind::kNoConnection:
      return {kExitConnection, "Could not connect to server (" + subject + "), port (" + detail + ")\n"};
    case FailureKind::kLost:
      return {kExitConnection, "SMTP " + subject + " failed: " + detail + "\n"};
    case FailureKind::kNotSmtp:
      return {kExitConnection, "Server error or not SMTP Server\n" + ServerReply(detail)};
    case FailureKind::kNotSmtpReply:
      return {kExitConnection, "SMTP " + subject + " failed: the reply is not SMTP: " + detail + "\n"};
    case FailureKind::kEhloRefused:
      return {kExitRefused, "Server refused EHLO: " + detail + "\n"};
    case FailureKind::kNoStartTls:
      return {kExitRefused, "Server does not offer STARTTLS: nothing sent in clear\n"};
    case FailureKind::kStartTlsRefused:
      return {kExitRefused, "Server refused STARTTLS: " + detail + "\n"};
    case FailureKind::kTlsInjection:
      return {kExitConnection, "SMTP STARTTLS failed: the server sent data before the TLS handshake\n"};
    case FailureKind::kCertificate:
      return {kExitRefused, "TLS certificate of " + subject + " refused: " + detail + "\n"};
    case FailureKind::kTlsUnavailable:
      return {kExitRefused, "TLS is not available: " + detail + "\n"};
    case FailureKind::kNoAuth:
      return {kExitRefused, "Server does not offer AUTH\n"};
    case FailureKind::kNoAuthMechanism:
      return {kExitRefused, "Server offers no AUTH mechanism asked for (" + subject + "); it offers: " + detail + "\n"};
    case FailureKind::kAuthRefused:
      return {kExitRefused, "Server refused AUTH: " + detail + "\n"};
    case FailureKind::kPlaintextAuth:
      return {kExitRefused, "Refusing to send the password over an unencrypted connection "
                            "(set TLS, or AuthPlaintext=yes)\n"};
    case FailureKind::kNoSecret:
      return {kExitRefused, "No password: " + detail + "\n"};
    case FailureKind::kBadSetting:
      return {kExitRefused, "Setting " + subject + "=" + detail + " is not valid\n"};
    case FailureKind::kUnusableSetting:
      return {kExitRefused, "Setting " + subject + " cannot be used: " + detail + "\n"};
    case FailureKind::kSenderRefused:
      return {kExitRefused, "Error sending mail from user [" + subject + "]\n" + ServerReply(detail)};
    case FailureKind::kNoValidRecipients:
      // "recpients" is how scripts written for this mailer know this line.
      return {kExitRefused, "\nNo valid recpients.\n"};
    case FailureKind::kDataRefused:
      return {kExitRefused, "Server refused DATA: " + detail + "\n"};
    case FailureKind::kMessageRefused:
      return {kExitRefused, "Server refused the message: " + detail + "\n"};
    case FailureKind::kValueTooLong:
      return {kExitRefused,
              "Value for switch '" + subject + "' is too long (at most " + detail + " characters)\n"};
    case FailureKind::kInputClosed:
      return {kExitRefused, "Standard input is closed: there is no message to send\n"};
    case FailureKind::kInputUnreadable:
      return {kExitRefused, "Could not read the message: " + detail + "\n"};
    case FailureKind::kHeaderTooLong:
      return {kExitRefused, "Message header too long (more than 1 MiB)\n"};
    case FailureKind::kTempFile:
      return {kExitRefused, detail + "\n"};
    case FailureKind::kAttachmentUnreadable:
      return {kExitRefused, "Attachment '" + subject + "' could not be read: " + detail + "\n"};
    case FailureKind::kStartedAsCgi:
      return {kExitRefused, "velomar does not run as a CGI program (GATEWAY_INTERFACE is set)\n"};
    // The two lookup failures keep the notices' old text, "\n\b" included:
    // scripts written for this mailer match these lines as they are.
    case FailureKind::kAttachmentNotFound:
      return {kExitRefused, "\n\bAttachment '" + subject + "' could not be found\n"};
    case FailureKind::kAttachmentUnopened:
      return {kExitRefused, "\n\bAttachment '" + subject + "' could not be opened\n"};
    case FailureKind::kAttachmentNameUnsafe:
      return {kExitRefused, "Attachment name '" + subject + "' holds a control character\n"};
    case FailureKind::kLineBreakInValue:
      return {kExitRefused, "Value for " + subject + " holds a line break (CR or LF)\n"};
    case FailureKind::kMalformedValue:
      return {kExitRefused, "Value for " + subject + " is not " + detail + "\n"};
    case FailureKind::kNoRandomness:
      return {kExitRefused, "Could not make the message's unique names: " + detail + "\n"};
  }
  return {kExitRefused, "Unknown failure\n"};
}

}  // namespace

MailerFailure::MailerFailure(FailureKind kind, std::string subject, std::string detail) : kind_(kind) {
  Verdict verdict = Judge(kind, subject, detail);
  exitCode_ = verdict.exitCode;
  text_ = std::move(verdict.text);
}

}  // namespace mailer
