// Naming the recipients to the server: from a recipient list file (one
// address per line) or from the command line, last argument first.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/file.h"

namespace mailer {

class SmtpSession;

// Sends RCPT TO for each line of the list file at `path` that holds at least
// one character besides its line feed, unchanged. An unreadable file names no
// recipient. Returns how many the server accepted; each refusal is reported
// on `out`.
int SendListRecipients(SmtpSession& session, const std::string& path, std::ostream& out);
// The same, from a list that is open already, read from where it stands.
int SendListRecipients(SmtpSession& session, platform::File list, std::ostream& out);

// Sends RCPT TO for each of `recipients`, from the last to the first.
int SendCommandLineRecipients(SmtpSession& session, const std::vector<std::string>& recipients,
                              std::ostream& out);

}  // namespace mailer
