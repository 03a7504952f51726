// The SMTP dialogue, one small function per command, in the order the
// protocol runs: greeting, HELO, MAIL FROM, RCPT TO, DATA, end of data, QUIT.
// It talks to a ByteStream and never knows how the bytes travel.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailer/data_writer.h"
#include "mailer/smtp_reply.h"
#include "platform/byte_stream.h"

namespace mailer {

class SmtpSession {
 public:
  // Resolves and connects; throws MailerFailure when that fails.
  // `portSetting` is printed whole; its low 16 bits are the TCP port.
  SmtpSession(const std::string& server, std::int32_t portSetting, std::chrono::seconds timeout);
  // Sends QUIT, best effort, when the dialogue ended early but the
  // connection still works.
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  void Greeting();
  void Helo(const std::string& domain);
  // EHLO, which learns the extensions the server offers; a server that
  // refuses it gets HELO.
  void Ehlo(const std::string& domain);
  // Whether the EHLO reply named `keyword` (in any letter case).
  bool Offers(std::string_view keyword) const;
  // `parameters` follow the address as they are (" BODY=8BITMIME").
  void MailFrom(const std::string& sender, std::string_view parameters = {});
  // False when the server refused the recipient.
  bool RcptTo(const std::string& recipient);
  // Opens the message data; throws MailerFailure when refused.
  void Data();
  // The writer for the message text, valid after Data().
  DataWriter& writer() { return writer_; }
  // Sends the end of data and reads the verdict; throws MailerFailure when
  // the server refuses the message.
  void EndOfData();
  void Quit();

 private:
  // Sends one command line (CRLF added) and reads its reply. Transport
  // failures become a MailerFailure naming `step`.
  SmtpReply Command(const std::string& step, const std::string& line);
  SmtpReply Reply(const std::string& step);
  void SendRaw(const std::string& step, std::string_view bytes);
  [[noreturn]] void Lost(const std::string& step, const std::exception& error);

  std::unique_ptr<platform::ByteStream> stream_;
  std::unique_ptr<ReplyReader> replies_;
  DataWriter writer_;
  std::vector<std::string> extensions_;  // the EHLO keywords, upper case
  bool usable_ = false;  // greeted, and the connection has not failed
  bool inData_ = false;
  bool quit_ = false;
};

}  // namespace mailer
