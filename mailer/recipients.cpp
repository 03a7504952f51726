#include "mailer/recipients.h"

#include <ostream>
#include <system_error>

#include "mailer/smtp_session.h"
#include "platform/file.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

// A recipient with a line break inside would end the command early and
// smuggle in another: refuse it here, as the server would.
bool SendOne(SmtpSession& session, const std::string& recipient, std::ostream& out) {
  bool safe = recipient.find_first_of("\r\n") == std::string::npos;
  if (safe && session.RcptTo(recipient)) return true;
  out << "Error sending mail to user [" << recipient << "]\n";
  return false;
}

}  // namespace

int SendListRecipients(SmtpSession& session, const std::string& path, std::ostream& out) {
  platform::File file;
  try {
    file = platform::File::OpenForReading(path);
  } catch (const std::system_error&) {
    return 0;
  }
  return SendListRecipients(session, std::move(file), out);
}

int SendListRecipients(SmtpSession& session, platform::File list, std::ostream& out) {
  platform::TextInput lines(std::move(list));
  std::string line;
  int accepted = 0;
  while (lines.ReadLine(line)) {
    if (line.size() < 2) continue;  // an empty line, or one character without its line feed
    if (line.back() == '\n') line.pop_back();
    if (SendOne(session, line, out)) ++accepted;
  }
  return accepted;
}

int SendCommandLineRecipients(SmtpSession& session, const std::vector<std::string>& recipients,
                              std::ostream& out) {
  int accepted = 0;
  for (auto it = recipients.rbegin(); it != recipients.rend(); ++it) {
    if (SendOne(session, *it, out)) ++accepted;
  }
  return accepted;
}

}  // namespace mailer
