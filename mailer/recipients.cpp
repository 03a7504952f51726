#include "mailer/recipients.h"

#include <fcntl.h>
#include <unistd.h>

#include <ostream>

#include "mailer/smtp_session.h"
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int SendListRecipients(SmtpSession& session, const std::string& path, std::ostream& out) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 0;
  platform::TextInput lines(file.get());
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
