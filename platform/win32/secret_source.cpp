// The Windows build has no TLS, and the mailer refuses a login (User) before
// it reads any secret (kNoTlsInBuild): nothing here is ever asked for a
// password. Should it be, it refuses rather than read a file whose access
// list nobody checked or run a command through cmd.exe.
#include "platform/secret_source.h"

namespace platform {

void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

std::string ReadSecretFile(const std::string& path) {
  throw SecretError("password file " + path + " not read: this build of velomar has no login (AUTH)");
}

std::string ReadSecretCommand(const std::string&, std::chrono::seconds, std::string& errorOutput) {
  errorOutput.clear();
  throw SecretError("PasswordCommand not run: this build of velomar has no login (AUTH)");
}

}  // namespace platform
