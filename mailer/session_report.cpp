/*
 * Writes a session's report lines to one stream: refused recipients always, and progress lines
 * only when built with progress true. ProgressWanted reads VELOMAR_PROGRESS, and only the exact
 * value "1" counts.
 */
#include "mailer/session_report.h"

#include "mailer/escaped_text.h"
#include "platform/process.h"

namespace mailer {

bool SessionReport::ProgressWanted() { return platform::GetEnvironment("VELOMAR_PROGRESS") == "1"; }

void SessionReport::RecipientRefused(const std::string& recipient, const SmtpReply* reply) {
  out_ << "Error sending mail to user [" << EscapedText(recipient) << "]\n";
  if (reply != nullptr) {
    out_ << "Server reply: " << reply->Escaped() << "\n";
  } else {
    // A null reply means the address never reached the server, so the line gives the local reason
    // instead.
    out_ << "Not sent: the address holds '<', '>' or a control character\n";
  }
}

// Flushed at once: the caller reads them while the mailer still runs.
void SessionReport::EndOfDataSent() {
  if (progress_) out_ << "Progress: end of data sent\n" << std::flush;
}

void SessionReport::Accepted(const SmtpReply& reply) {
  if (progress_) out_ << "Progress: accepted: " << reply.Escaped() << "\n" << std::flush;
}

}  // namespace mailer
