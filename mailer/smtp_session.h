// The SMTP dialogue, one small function per command, in the order the
// protocol runs: greeting, EHLO or HELO, [STARTTLS, EHLO], [AUTH], MAIL
// FROM, RCPT TO, DATA or BDAT, end of data, QUIT. It talks to a ByteStream
// and never knows whether the bytes are encrypted.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailer/auth.h"
#include "mailer/data_writer.h"
#include "mailer/failure.h"
#include "mailer/session_report.h"
#include "mailer/smtp_reply.h"
#include "mailer/step_timeout.h"
#include "platform/byte_stream.h"
#include "platform/tcp_connection.h"
#include "platform/tls_stream.h"

namespace mailer {

class SmtpSession {
 public:
  // Resolves and connects; throws MailerFailure when that fails.
  // `portSetting` is printed whole; its low 16 bits are the TCP port.
  // `timeout` bounds each step of the dialogue, connecting included: the
  // session asks it for the deadline of every step as the step begins.
  // `report` receives the refused recipients and the progress lines.
  SmtpSession(const std::string& server, std::int32_t portSetting, StepTimeout timeout, SessionReport& report);
  // When the dialogue ended early but the connection still works: reads
  // the replies still owed and sends QUIT, waiting for its reply, each a
  // step of its own.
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
  // The largest message the server takes, from its SIZE line; nothing when
  // it gives no limit (no number, 0, or one too large for 64 bits).
  std::optional<std::uint64_t> SizeLimit() const { return sizeLimit_; }

  // Whether the message goes as BDAT chunks, in one flight with the
  // envelope and QUIT (the server offers CHUNKING and PIPELINING).
  bool Chunking() const;

  // MAIL FROM and RCPT TO for each recipient. In DATA mode they go at once
  // (in one write with DATA under PIPELINING), their replies are read, each
  // refused recipient is reported and DATA opens; chunked they wait to go
  // with the message's first chunk. Throws MailerFailure when the server
  // refuses the sender, every recipient or DATA. `parameters` follow the
  // sender's address as they are (" BODY=8BITMIME").
  void Envelope(const std::string& sender, const std::string& parameters,
                const std::vector<std::string>& recipients);
  // The writer for the message text, valid once Envelope returned.
  DataWriter& writer() { return writer_; }
  // Sends the end of data (with QUIT under PIPELINING) and reads the
  // verdict; throws MailerFailure when the server does not accept the
  // message. An accepted message is reported before QUIT is waited for.
  // Reply bytes that answer nothing (after DATA's 354, before the end, or
  // beyond the verdict and QUIT's reply) end the run: the verdict read may
  // not be this message's.
  void EndOfData();
  // QUIT, if it has not gone yet, and its reply, which is waited for at
  // most kQuitWait (or Timeout, when shorter): the message's fate is known
  // by then.
  void Quit();

  static constexpr std::chrono::seconds kQuitWait{5};

 private:
  // What a reply that is still to come answers, in the order sent.
  enum class Owed { kMail, kRcpt, kData, kChunk, kLastChunk, kEnd, kQuit };

  void LearnExtensions(const SmtpReply& ehloReply);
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
  // The deadline of a step that starts now; QUIT's reply gets no more
  // than kQuitWait.
  platform::Deadline StepDeadline() const { return timeout_.Start(); }
  platform::Deadline QuitDeadline() const { return timeout_.Start(kQuitWait); }
  // A reply without an SMTP code ends the run.
  void RequireSmtp(const std::string& step, const SmtpReply& reply);
  // Whether `reply` is a 2xx; a reply without an SMTP code ends the run.
  bool Positive(const std::string& step, const SmtpReply& reply);
  void ExpectAuthenticated(const SmtpReply& reply);
  void SendRaw(const std::string& step, std::string_view bytes);
  [[noreturn]] void Lost(const std::string& step, const std::exception& error,
                         FailureKind kind = FailureKind::kLost);

  // The transaction: commands join the flight, which goes in one write;
  // each owes a reply, read and judged in order.
  static const char* StepOf(Owed owed);
  void Queue(const std::string& line, Owed owed);
  void Launch(const std::string& step);
  void Collect(std::size_t leaveOwed = 0);
  void Judge(Owed owed, const SmtpReply& reply);
  void JudgeRecipient(const SmtpReply& reply);
  void ReportRecipients();
  std::string RecipientRefusal() const;
  void JudgeMessage(const std::string& step, const SmtpReply& reply);
  // A write failed: what the server said before it went is the reason.
  // Returns only when the message was accepted all the same.
  void Salvage(const std::string& step, const platform::TransportError& error);
  void SendData(std::string_view bytes);
  void SendChunk(std::string_view bytes, bool last);
  // Reads every owed reply (ending data that a refused transaction
  // opened), then QUIT's; for a run that is failing already.
  void Drain() noexcept;
  // The writer's sends: message bytes, the last one carrying the end.
  void SendMessageBytes(std::string_view bytes, bool last);
  void SendEnd(std::string_view bytes);
  // The server's verdict on the whole message was positive.
  void Accept(const SmtpReply& reply);
  // Throws MailerFailure when reply bytes wait that no command asked for.
  void RefuseStrayReply(const std::string& step);
  bool QuitOwed() const;
  SmtpReply ReadOwed(Owed owed);

  std::string server_;
  StepTimeout timeout_;
  SessionReport& report_;
  std::unique_ptr<platform::TcpConnection> tcp_;
  std::unique_ptr<platform::TlsStream> tls_;
  platform::ByteStream* stream_ = nullptr;  // tls_ once encrypted, else tcp_
  std::unique_ptr<ReplyReader> replies_;
  DataWriter writer_;
  std::vector<std::string> extensions_;      // EHLO keywords
  std::vector<std::string> authMechanisms_;  // from the EHLO AUTH line
  std::optional<std::uint64_t> sizeLimit_;   // from the EHLO SIZE line

  // Where the dialogue stands; each state says what may be sent next.
  enum class State {
    kConnected,  // not greeted yet: nothing is sent, not even QUIT
    kCommands,   // between commands
    kDataOpen,   // DATA accepted: only message bytes may follow
    kChunks,     // chunked message under way
    kEndSent,    // the end of the message went; its verdict is owed
    kAccepted,   // the server took the message
    kClosed,     // the connection failed, the protocol broke, or QUIT is done
  };
  // Every change of state goes through here, with what it sets off: the
  // progress line for the end of data, the closing of the connection.
  void Enter(State next);
  State state_ = State::kConnected;
  std::string flight_;
  std::deque<Owed> owed_;
  std::size_t unsent_ = 0;  // the last owed_ entries, whose commands are still in flight_

  struct Verdict {
    bool accepted = false;
    std::optional<SmtpReply> reply;  // a refusal's; none for a recipient never offered
  };
  std::string sender_;
  std::vector<std::string> recipients_;
  std::vector<Verdict> verdicts_;      // one per recipient
  std::vector<std::size_t> offered_;   // the recipients sent to the server, in order
  std::size_t recipientsJudged_ = 0;
  bool anyAccepted_ = false;
};

}  // namespace mailer
