// Logging in: the secret's sources, its wiping, the choice of mechanism and
// the encodings of PLAIN, LOGIN and XOAUTH2 (a bearer token, RFC 7628 style).
#pragma once

#include <memory>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailer/secure_settings.h"
#include "mailer/step_timeout.h"

namespace mailer {

// A secret, or a line made from one, in one buffer of its own: sized once
// (it never grows, so no reallocation leaves a copy behind), handed on by
// moving the buffer, and wiped when it goes.
class Secret {
 public:
  explicit Secret(std::size_t capacity);
  // Reads a secret straight into a new buffer of `capacity` bytes: `read`
  // is given the whole buffer and returns how much of its start it holds.
  template <typename Read>
  static Secret Reading(std::size_t capacity, Read read) {
    Secret secret(capacity);
    secret.size_ = read(std::span<char>(secret.bytes_.get(), capacity));
    return secret;
  }
  ~Secret();
  Secret(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret& operator=(Secret&&) = delete;

  // Appends within the capacity; std::length_error beyond it.
  void Append(std::string_view bytes);
  void AppendBase64(std::string_view bytes);
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The secret from PasswordFile or PasswordCommand. Throws MailerFailure when
// neither is set or the source refuses. What the command wrote on its
// standard error goes to `out` as one line. The command's text is wiped
// once it ran, as it may hold the secret itself ("echo ..."). The command
// is a step of its own: it has `timeout` to finish.
Secret LoadSecret(SecureSettings& secure, const StepTimeout& timeout, std::ostream& out);

// The command's standard error as one line: its lines joined with a blank,
// then escaped as EscapedText does.
std::string OneLine(std::string_view text);

// The mechanism to use among those the server offers (upper case): the one
// asked for, or for kAuto PLAIN, else LOGIN. Nothing when the server offers
// none of them.
std::optional<AuthMechanism> ChooseMechanism(AuthMechanism wanted, const std::vector<std::string>& offered);

std::string MechanismName(AuthMechanism mechanism);

// The lines that carry the secret, each with its CRLF: "AUTH PLAIN ...",
// the LOGIN password line, "AUTH XOAUTH2 ...".
Secret PlainCommand(const std::string& user, const Secret& secret);
Secret LoginPasswordLine(const Secret& secret);
Secret Xoauth2Command(const std::string& user, const Secret& token);

}  // namespace mailer
