// The SMTP dialogue, one small function per command, in the order the
// protocol runs: greeting, EHLO or HELO, [STARTTLS, EHLO], [AUTH], MAIL
// FROM, RCPT TO, DATA, end of data, QUIT. It talks to a ByteStream and never
// knows whether the bytes are encrypted.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mailer/auth.h"
#include "mailer/data_writer.h"
#include "mailer/smtp_reply.h"
#include "platform/byte_stream.h"
#include "platform/tcp_connection.h"
#include "platform/tls_stream.h"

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

  // TLS on the connection as it stands: from the first byte, or after
  // STARTTLS. Throws MailerFailure for a refused certificate or a failed
  // handshake.
  void Encrypt(const platform::TlsOptions& options);
  void Greeting();
  void Helo(const std::string& domain);
  // Learns the server's extensions; throws MailerFailure when refused.
  void Ehlo(const std::string& domain);
  // EHLO where the extensions are a help, not a need: a server that refuses
  // it gets HELO.
  void EhloOrHelo(const std::string& domain);
  // STARTTLS, the handshake, and EHLO again over TLS.
  void StartTls(const platform::TlsOptions& options, const std::string& domain);
  void Auth(AuthMechanism wanted, const std::string& user, const Secret& secret);
  // Whether the last EHLO reply offered `keyword` (upper case).
  bool Offers(const std::string& keyword) const;

  // MAIL FROM, RCPT TO for each recipient, and DATA when any was accepted.
  // With PIPELINING they go in one write and the replies are read in order.
  // Returns which recipients the server accepted; the data is open when any
  // was. Throws MailerFailure when the server refuses the sender or DATA.
  // `parameters` follow the sender's address as they are (" BODY=8BITMIME").
  std::vector<bool> Envelope(const std::string& sender, const std::string& parameters,
                             const std::vector<std::string>& recipients);
  // The writer for the message text, valid once the data is open.
  DataWriter& writer() { return writer_; }
  // Sends the end of data and reads the verdict; throws MailerFailure when
  // the server does not accept the message.
  void EndOfData();
  void Quit();

 private:
  void LearnExtensions(const SmtpReply& ehloReply);
  void MailFrom(const std::string& sender, const std::string& parameters);
  bool RcptTo(const std::string& recipient);
  void Data();
  std::vector<bool> PipelinedEnvelope(const std::string& sender, const std::string& parameters,
                                     const std::vector<std::string>& recipients);
  void AuthPlain(const std::string& user, const Secret& secret);
  void AuthLogin(const std::string& user, const Secret& secret);
  void AuthXoauth2(const std::string& user, const Secret& token);

  // Sends one command line (CRLF added) and reads its reply. Transport
  // failures become a MailerFailure naming `step`.
  SmtpReply Command(const std::string& step, const std::string& line);
  // The same for a line that carries the secret, CRLF included; it goes
  // from its own buffer, uncopied.
  SmtpReply SecretCommand(const std::string& step, const Secret& line);
  SmtpReply Reply(const std::string& step);
  // A reply without an SMTP code ends the run.
  void RequireSmtp(const std::string& step, const SmtpReply& reply);
  // Whether `reply` is a 2xx; a reply without an SMTP code ends the run.
  bool Positive(const std::string& step, const SmtpReply& reply);
  void OpenData(const SmtpReply& reply);
  void ExpectAuthenticated(const SmtpReply& reply);
  void SendRaw(const std::string& step, std::string_view bytes);
  [[noreturn]] void Lost(const std::string& step, const std::exception& error);

  std::string server_;
  std::chrono::seconds timeout_;
  std::unique_ptr<platform::TcpConnection> tcp_;
  std::unique_ptr<platform::TlsStream> tls_;
  platform::ByteStream* stream_ = nullptr;  // tls_ once encrypted, else tcp_
  std::unique_ptr<ReplyReader> replies_;
  DataWriter writer_;
  std::vector<std::string> extensions_;      // EHLO keywords
  std::vector<std::string> authMechanisms_;  // from the EHLO AUTH line
  bool usable_ = false;  // greeted, and the connection has not failed
  bool inData_ = false;
  bool quit_ = false;
  bool quitSent_ = false;  // QUIT went out with the end of data
};

}  // namespace mailer
