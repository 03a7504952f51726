// How a failed phase of a run reaches main: the one line to print and the
// exit code to end with.
#pragma once

#include <stdexcept>
#include <string>

namespace mailer {

// Exit codes of velomar.
enum ExitCode : int {
  kExitSent = 0,       // the end of data was accepted
  kExitHelp = 1,       // -? was given
  kExitRefused = 2,    // bad input, or the server refused sender, recipients or message
  kExitConnection = 3, // no server, no SMTP greeting, or the connection failed
};

class MailerFailure : public std::runtime_error {
 public:
  // `text` is printed as it stands; it carries its own line ends.
  MailerFailure(int exitCode, std::string text)
      : std::runtime_error(text), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

}  // namespace mailer
