/*
 * Keeps a secret in one fixed buffer that is zeroed when it goes, loads it from a file or a
 * command, picks the login mechanism and builds the base64 lines that carry the secret. Each line
 * builder sizes its Secret exactly from its parts, so none of its Append calls throws. The raw
 * text is put together in one Secret and EncodedLine encodes it into a second, and both are wiped
 * when they leave scope.
 */
#include "mailer/auth.h"

#include <algorithm>
#include <stdexcept>

#include "mailer/base64.h"
#include "mailer/escaped_text.h"
#include "mailer/failure.h"
#include "platform/secret_source.h"

namespace mailer {

Secret::Secret(std::size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
  // The moved-from object keeps no buffer and zero capacity, so its destructor wipes nothing.
  other.size_ = other.capacity_ = 0;
}

Secret::~Secret() {
  // Writing through a volatile pointer keeps the zeroing from being dropped as a store to memory
  // about to be freed; the whole capacity is wiped, not just the used size.
  volatile char* p = bytes_.get();
  for (std::size_t i = 0; i < capacity_; ++i) p[i] = 0;
}

void Secret::Append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) throw std::length_error("secret buffer too small");
  std::copy(bytes.begin(), bytes.end(), bytes_.get() + size_);
  size_ += bytes.size();
}

void Secret::AppendBase64(std::string_view bytes) {
  if (Base64Size(bytes.size()) > capacity_ - size_) throw std::length_error("secret buffer too small");
  // Base64Into returns the end of what it wrote, so the new size is that end's offset from the
  // buffer's start.
  size_ = static_cast<std::size_t>(Base64Into(bytes, bytes_.get() + size_) - bytes_.get());
}

Secret LoadSecret(SecureSettings& secure, const StepTimeout& timeout, std::ostream& out) {
  // A password is a line; what a command writes beyond this is noise.
  constexpr std::size_t kSecretMax = 64 * 1024;
  platform::GuardSecretMemory();
  try {
    // PasswordFile is used when both sources are set.
    if (!secure.passwordFile.empty()) {
      return Secret::Reading(kSecretMax, [&](std::span<char> into) {
        return platform::ReadSecretFile(secure.passwordFile, into);
      });
    }
    if (!secure.passwordCommand.empty()) {
      std::string errorOutput;
      out.flush();  // what velomar said so far shows before any prompt of the command
      // The guard's destructor wipes the command text on every way out of this block, a thrown
      // error included.
      struct WipeAfterwards {
        std::string& text;
        ~WipeAfterwards() { platform::Wipe(text); }
      } command{secure.passwordCommand};
      try {
        Secret secret = Secret::Reading(kSecretMax, [&](std::span<char> into) {
          return platform::ReadSecretCommand(command.text, timeout.Start(), into, errorOutput);
        });
        if (!errorOutput.empty()) out << "PasswordCommand: " << OneLine(errorOutput) << "\n";
        return secret;
      } catch (const platform::SecretError&) {
        // The command's standard error is shown on failure as on success; the error then passes on
        // to the outer handlers.
        if (!errorOutput.empty()) out << "PasswordCommand: " << OneLine(errorOutput) << "\n";
        throw;
      }
    }
  } catch (const platform::SecretDeadlinePassed&) {
    // A passed deadline is reported with the limit in seconds; any other SecretError keeps its own
    // message.
    throw MailerFailure(FailureKind::kNoSecret, {},
                        "PasswordCommand did not finish within " + std::to_string(timeout.limit().count()) +
                            " seconds (Timeout); it was ended");
  } catch (const platform::SecretError& error) {
    throw MailerFailure(FailureKind::kNoSecret, {}, error.what());
  }
  // Reached only when neither source is set.
  throw MailerFailure(FailureKind::kNoSecret, {}, "User is set, but neither PasswordFile nor PasswordCommand");
}

// Example: "a\r\nb\n" loses its final line end, its CRLF becomes one blank, and it gives "a b"
// before escaping; a lone CR is kept for EscapedText.
std::string OneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\n' ? ' ' : text[i];
  }
  return EscapedText(line);
}

std::optional<AuthMechanism> ChooseMechanism(AuthMechanism wanted, const std::vector<std::string>& offered) {
  auto offers = [&](AuthMechanism m) {
    return std::find(offered.begin(), offered.end(), MechanismName(m)) != offered.end();
  };
  // An explicit mechanism is used only if offered, with no fallback; under kAuto PLAIN comes
  // before LOGIN, and XOAUTH2 is never picked.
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
  // kAuto has no wire name; its text names both candidates.
  return "PLAIN or LOGIN";
}

namespace {

// `verb`, then `raw` in base64, then CRLF, in one buffer that is wiped.
Secret EncodedLine(std::string_view verb, std::string_view raw) {
  // The capacity is exact: for example, "AUTH PLAIN " (11) plus a raw text of 4 bytes (Base64Size
  // 8) plus CRLF gives 21.
  Secret line(verb.size() + Base64Size(raw.size()) + 2);
  line.Append(verb);
  line.AppendBase64(raw);
  line.Append("\r\n");
  return line;
}

}  // namespace

Secret PlainCommand(const std::string& user, const Secret& secret) {
  // NUL user NUL password, base64-encoded after "AUTH PLAIN ".
  Secret raw(user.size() + secret.view().size() + 2);
  // The explicit length 1 is needed, since a string_view built from the bare literal "\0" would be
  // empty.
  raw.Append(std::string_view("\0", 1));
  raw.Append(user);
  raw.Append(std::string_view("\0", 1));
  raw.Append(secret.view());
  return EncodedLine("AUTH PLAIN ", raw.view());
}

Secret LoginPasswordLine(const Secret& secret) { return EncodedLine("", secret.view()); }

Secret Xoauth2Command(const std::string& user, const Secret& token) {
  // The literal is split so that \x01 and the "a" after it are not read as one hex escape.
  constexpr std::string_view kAuth = "\x01" "auth=Bearer ";
  // 5 counts "user=" and 2 counts the closing pair of \x01 bytes.
  Secret raw(5 + user.size() + kAuth.size() + token.view().size() + 2);
  raw.Append("user=");
  raw.Append(user);
  raw.Append(kAuth);
  raw.Append(token.view());
  raw.Append("\x01\x01");
  return EncodedLine("AUTH XOAUTH2 ", raw.view());
}

}  // namespace mailer
