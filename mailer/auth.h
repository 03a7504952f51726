// Logging in: the secret's sources, its wiping, the choice of mechanism and
// the encodings of PLAIN, LOGIN and XOAUTH2 (a bearer token, RFC 7628 style).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailer/secure_settings.h"

namespace mailer {

// A secret that wipes its bytes when it goes.
class Secret {
 public:
  explicit Secret(std::string value) : value_(std::move(value)) {}
  ~Secret();
  // Copies, then wipes the source in place: a moved string may leave its
  // bytes behind.
  Secret(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// The secret from PasswordFile or PasswordCommand. Throws MailerFailure when
// neither is set or the source refuses.
Secret LoadSecret(const SecureSettings& secure, std::chrono::seconds timeout);

// The mechanism to use among those the server offers (upper case): the one
// asked for, or for kAuto PLAIN, else LOGIN. Nothing when the server offers
// none of them.
std::optional<AuthMechanism> ChooseMechanism(AuthMechanism wanted, const std::vector<std::string>& offered);

std::string MechanismName(AuthMechanism mechanism);

// The initial responses, base64-encoded.
std::string PlainResponse(const std::string& user, const Secret& secret);
std::string Xoauth2Response(const std::string& user, const Secret& token);

}  // namespace mailer
