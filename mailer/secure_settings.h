// How velomar protects the connection and logs in: the TLS and AUTH keys of
// velomar.ini [SMTP]. With none of them set, the run is plain SMTP exactly as
// it always was.
#pragma once

#include <string>

namespace platform {
class Profile;
}

namespace mailer {

enum class TlsMode {
  kOff,       // plain SMTP
  kStartTls,  // EHLO, STARTTLS, handshake, EHLO again
  kSmtps,     // TLS from the first byte
};

enum class AuthMechanism { kAuto, kPlain, kLogin, kXoauth2 };

struct SecureSettings {
  TlsMode tls = TlsMode::kOff;
  bool verify = true;         // check the chain and the host name
  std::string caFile;         // trust these instead of the system store
  std::string fingerprint;    // SHA-256 pin, upper-case hex without colons; empty: none
  std::string user;           // AUTH is required when set
  AuthMechanism auth = AuthMechanism::kAuto;
  std::string passwordFile;
  std::string passwordCommand;
  bool authPlaintext = false;  // allow the secret over an unencrypted connection

  // EHLO (and so extensions) is used when anything here asks for it.
  bool WantsEhlo() const { return tls != TlsMode::kOff || !user.empty(); }
};

// The TCP port when neither Port nor -p gives one.
int DefaultPort(TlsMode tls);

// A yes/no key of [SMTP] (yes/true/on/1, no/false/off/0, in any case); an
// empty or missing key gives `fallback`. Throws MailerFailure for any other
// value.
bool ReadYesNo(const char* key, bool fallback, const platform::Profile& profile);

// Reads the keys from the settings file. Throws MailerFailure naming the
// key for a value it does not know.
SecureSettings ReadSecureSettings(const platform::Profile& profile);

}  // namespace mailer
