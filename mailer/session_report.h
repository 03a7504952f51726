// The lines a session prints while it runs, beside the one failure line:
// each refused recipient with the server's reply, and, for a caller that
// asks for them (VELOMAR_PROGRESS=1), where the message stands, so that a
// caller who stops the mailer knows whether the message may have gone.
#pragma once

#include <ostream>
#include <string>

#include "mailer/smtp_reply.h"

namespace mailer {

class SessionReport {
 public:
  SessionReport(std::ostream& out, bool progress) : out_(out), progress_(progress) {}

  // Whether this run's environment asks for the progress lines.
  static bool ProgressWanted();

  // `reply` is null for a recipient never offered to the server (its
  // address would have broken the command); a line says so.
  void RecipientRefused(const std::string& recipient, const SmtpReply* reply);
  // The last byte of the message's end is handed to the connection.
  void EndOfDataSent();
  // The server took the message.
  void Accepted(const SmtpReply& reply);

 private:
  std::ostream& out_;
  bool progress_;
};

}  // namespace mailer
