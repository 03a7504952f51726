#include "mailer/auth.h"

#include <algorithm>

#include "mailer/attachment_part.h"
#include "mailer/failure.h"
#include "platform/secret_source.h"

namespace mailer {

Secret::Secret(Secret&& other) noexcept : value_(other.value_) { platform::Wipe(other.value_); }

Secret::~Secret() { platform::Wipe(value_); }

Secret LoadSecret(const SecureSettings& secure, std::chrono::seconds timeout) {
  try {
    if (!secure.passwordFile.empty()) return Secret(platform::ReadSecretFile(secure.passwordFile));
    if (!secure.passwordCommand.empty()) {
      std::string errorOutput;
      return Secret(platform::ReadSecretCommand(secure.passwordCommand, timeout, errorOutput));
    }
  } catch (const platform::SecretError& error) {
    throw MailerFailure(FailureKind::kNoSecret, {}, error.what());
  }
  throw MailerFailure(FailureKind::kNoSecret, {}, "User is set, but neither PasswordFile nor PasswordCommand");
}

std::optional<AuthMechanism> ChooseMechanism(AuthMechanism wanted, const std::vector<std::string>& offered) {
  auto offers = [&](AuthMechanism m) {
    return std::find(offered.begin(), offered.end(), MechanismName(m)) != offered.end();
  };
  if (wanted != AuthMechanism::kAuto) return offers(wanted) ? std::optional(wanted) : std::nullopt;
  for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin}) {
    if (offers(m)) return m;
  }
  return std::nullopt;
}

std::string MechanismName(AuthMechanism mechanism) {
  switch (mechanism) {
    case AuthMechanism::kPlain:
      return "PLAIN";
    case AuthMechanism::kLogin:
      return "LOGIN";
    case AuthMechanism::kXoauth2:
      return "XOAUTH2";
    case AuthMechanism::kAuto:
      break;
  }
  return "PLAIN or LOGIN";
}

std::string PlainResponse(const std::string& user, const Secret& secret) {
  std::string raw;
  raw += '\0';
  raw += user;
  raw += '\0';
  raw += secret.value();
  std::string encoded = Base64(raw);
  platform::Wipe(raw);
  return encoded;
}

std::string Xoauth2Response(const std::string& user, const Secret& token) {
  std::string raw = "user=" + user + "\x01" + "auth=Bearer " + token.value() + "\x01\x01";
  std::string encoded = Base64(raw);
  platform::Wipe(raw);
  return encoded;
}

}  // namespace mailer
