// One velomar run, start to end: settings, switches, header capture, the
// SMTP dialogue and the message. Every failure arrives here as a
// MailerFailure and leaves as its one line and exit code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/file.h"

namespace mailer {

// `args` excludes the program name. Reads the message from `input`; what it
// says goes to `out`, except the line about settings named and not there,
// which goes to `err`: a normal run writes nothing there. A quiet run
// (Quiet=yes or -q) says everything on `err` instead, without the banner.
int RunMailer(const std::vector<std::string>& args, platform::File input, std::ostream& out, std::ostream& err);

}  // namespace mailer
