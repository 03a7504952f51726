// The TLS and AUTH keys of velomar.ini, checked as they are read.
#include "mailer/secure_settings.h"

#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/profile.h"

namespace mailer {
namespace {

constexpr const char* kSection = "SMTP";

using platform::EqualsIgnoringCase;


// Every key is looked up in [SMTP] with an empty default, so a missing key and an empty value read
// alike.
std::string Read(const char* key, const platform::Profile& profile) { return profile.String(kSection, key, ""); }

// Marked noreturn, so each reader can end on it without a return after it.
[[noreturn]] void Unknown(const char* key, const std::string& value) {
  throw MailerFailure(FailureKind::kBadSetting, key, value);
}

}  // namespace

bool ReadYesNo(const char* key, bool fallback, const platform::Profile& profile) {
  std::string value = Read(key, profile);
  // For example, a missing TLSVerify gives true and a missing AuthPlaintext gives false.
  if (value.empty()) return fallback;
  for (const char* yes : {"yes", "true", "on", "1"}) {
    if (EqualsIgnoringCase(value, yes)) return true;
  }
  for (const char* no : {"no", "false", "off", "0"}) {
    if (EqualsIgnoringCase(value, no)) return false;
  }
  // Any other value, such as "maybe", throws naming the key and the value as written.
  Unknown(key, value);
}

namespace {

TlsMode ReadTlsMode(const platform::Profile& profile) {
  std::string value = Read("TLS", profile);
  if (value.empty() || EqualsIgnoringCase(value, "off")) return TlsMode::kOff;
  if (EqualsIgnoringCase(value, "starttls")) return TlsMode::kStartTls;
  if (EqualsIgnoringCase(value, "smtps")) return TlsMode::kSmtps;
  Unknown("TLS", value);
}

AuthMechanism ReadAuth(const platform::Profile& profile) {
  std::string value = Read("Auth", profile);
  if (value.empty() || EqualsIgnoringCase(value, "auto")) return AuthMechanism::kAuto;
  if (EqualsIgnoringCase(value, "plain")) return AuthMechanism::kPlain;
  if (EqualsIgnoringCase(value, "login")) return AuthMechanism::kLogin;
  if (EqualsIgnoringCase(value, "xoauth2")) return AuthMechanism::kXoauth2;
  Unknown("Auth", value);
}

// "AB:cd:..." or "abcd...": 64 hexadecimal digits, colons anywhere.
std::string ReadFingerprint(const platform::Profile& profile) {
  std::string value = Read("TLSFingerprint", profile);
  std::string hex;
  // Colons are dropped wherever they stand; any other non-hex character throws with the value as
  // written.
  for (char c : value) {
    if (c == ':') continue;
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) Unknown("TLSFingerprint", value);
    // Upper-cased so that "ab:CD" and "AB:cd" both store "ABCD".
    hex += platform::AsciiUpper(c);
  }
  // Empty means no pin; otherwise exactly 64 digits, the 32 bytes of a SHA-256 digest, so 63 or 66
  // digits throw.
  if (!hex.empty() && hex.size() != 64) Unknown("TLSFingerprint", value);
  return hex;
}

}  // namespace

int DefaultPort(TlsMode tls) {
  switch (tls) {
    case TlsMode::kStartTls:
      return 587;
    case TlsMode::kSmtps:
      return 465;
    case TlsMode::kOff:
      break;
  }
  return 25;
}

// Keys are checked in this order, and the first bad one throws, so a bad TLS value is reported
// before a bad TLSFingerprint or Auth.
SecureSettings ReadSecureSettings(const platform::Profile& profile) {
  SecureSettings secure;
  secure.tls = ReadTlsMode(profile);
  secure.verify = ReadYesNo("TLSVerify", true, profile);
  secure.caFile = Read("CAFile", profile);
  secure.fingerprint = ReadFingerprint(profile);
  secure.user = Read("User", profile);
  secure.auth = ReadAuth(profile);
  secure.passwordFile = Read("PasswordFile", profile);
  secure.passwordCommand = Read("PasswordCommand", profile);
  secure.authPlaintext = ReadYesNo("AuthPlaintext", false, profile);
  return secure;
}

}  // namespace mailer
