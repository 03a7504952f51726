// What the gateway learns from the mailer's output, read as it comes: the
// mailer's last line of its own, the server's reply it reported, and which
// side of the end of data it was on. Only telvo asks the mailer for the
// progress lines (VELOMAR_PROGRESS=1 in its environment):
//   Progress: end of data sent     the end of data went out, no reply yet
//   Progress: accepted: <reply>    the server took the message
// and every refusal it prints is followed by
//   Server reply: <reply>
#pragma once

#include <string>
#include <string_view>

namespace gateway {

class MailerReport {
 public:
  // Takes the next bytes of the mailer's output; lines may come cut
  // anywhere.
  void Add(std::string_view bytes);
  // Takes a last line that came without its line end.
  void Finish();

  // The end of data went out and no verdict came: the server may have the
  // message.
  bool AwaitingVerdict() const { return endOfDataSent_ && !accepted_; }
  bool Accepted() const { return accepted_; }
  // The accepted reply, or else the last refusal's reply, as the mailer
  // wrote it (already escaped); empty when none came.
  const std::string& ServerReply() const { return serverReply_; }
  // The last line that holds more than blanks and control characters, the
  // progress and reply lines left out: the mailer's own word on why it
  // failed, made one printable line (control characters become '?').
  const std::string& LastLine() const { return lastLine_; }

 private:
  void Settle();

  std::string current_;
  std::string lastLine_;
  std::string serverReply_;
  bool endOfDataSent_ = false;
  bool accepted_ = false;
};

}  // namespace gateway
