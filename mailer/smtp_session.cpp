#include "mailer/smtp_session.h"

#include <algorithm>

#include "mailer/attachment_part.h"
#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/secret_source.h"

namespace mailer {
namespace {

// A recipient with a line break inside would end the command early and
// smuggle in another: it is never sent, as the server would refuse it.
bool Sendable(const std::string& recipient) { return recipient.find_first_of("\r\n") == std::string::npos; }

std::string MailFromLine(const std::string& sender, const std::string& parameters) {
  return "MAIL FROM: <" + sender + ">" + parameters;
}
std::string RcptToLine(const std::string& recipient) { return "RCPT TO: <" + recipient + ">"; }

std::string Joined(const std::vector<std::string>& words) {
  std::string all;
  for (const auto& word : words) all += (all.empty() ? "" : " ") + word;
  return all;
}

}  // namespace

SmtpSession::SmtpSession(const std::string& server, std::int32_t portSetting, std::chrono::seconds timeout)
    : server_(server), timeout_(timeout), writer_([this](std::string_view bytes) { SendRaw("message data", bytes); }) {
  auto port = static_cast<unsigned short>(static_cast<std::uint32_t>(portSetting) & 0xFFFFu);
  try {
    tcp_ = std::make_unique<platform::TcpConnection>(server, port, timeout);
  } catch (const platform::ResolveError&) {
    throw MailerFailure(FailureKind::kUnresolvable, server);
  } catch (const platform::ConnectError&) {
    throw MailerFailure::NoConnection(server, portSetting);
  }
  stream_ = tcp_.get();
  replies_ = std::make_unique<ReplyReader>(*stream_, timeout);
}

SmtpSession::~SmtpSession() {
  if (!usable_ || quit_ || quitSent_ || inData_) return;
  try {
    stream_->Send("QUIT\r\n");
  } catch (const std::exception&) {
    // The run is failing already; its own message says why.
  }
}

void SmtpSession::Lost(const std::string& step, const std::exception& error) {
  usable_ = false;
  stream_->Close();
  throw MailerFailure(FailureKind::kLost, step, error.what());
}

void SmtpSession::SendRaw(const std::string& step, std::string_view bytes) {
  try {
    stream_->Send(bytes);
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
}

SmtpReply SmtpSession::Reply(const std::string& step) {
  try {
    return replies_->Read();
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
}

SmtpReply SmtpSession::Command(const std::string& step, const std::string& line) {
  SendRaw(step, line + "\r\n");
  return Reply(step);
}

SmtpReply SmtpSession::SecretCommand(const std::string& step, const Secret& line) {
  try {
    stream_->Send(line.view());
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
  return Reply(step);
}

void SmtpSession::RequireSmtp(const std::string& step, const SmtpReply& reply) {
  if (reply.code() != 0) return;
  usable_ = false;
  stream_->Close();
  throw MailerFailure(FailureKind::kNotSmtpReply, step, reply.OneLine());
}

bool SmtpSession::Positive(const std::string& step, const SmtpReply& reply) {
  RequireSmtp(step, reply);
  return reply.digit() == '2';
}

void SmtpSession::Encrypt(const platform::TlsOptions& options) {
  try {
    tls_ = std::make_unique<platform::TlsStream>(tcp_->Release(), timeout_, options);
  } catch (const platform::TlsUnavailable& error) {
    usable_ = false;
    throw MailerFailure(FailureKind::kTlsUnavailable, {}, error.what());
  } catch (const platform::CertificateError& error) {
    usable_ = false;
    throw MailerFailure(FailureKind::kCertificate, server_, error.what());
  } catch (const platform::TransportError& error) {
    Lost("TLS handshake", error);
  }
  stream_ = tls_.get();
  replies_->Switch(*stream_);
}

void SmtpSession::Greeting() {
  SmtpReply greeting = Reply("greeting");
  usable_ = true;
  if (greeting.digit() != '2') throw MailerFailure(FailureKind::kNotSmtp);
}

void SmtpSession::Helo(const std::string& domain) {
  Command("HELO", "HELO " + domain);  // the reply is not examined
}

void SmtpSession::Ehlo(const std::string& domain) {
  SmtpReply reply = Command("EHLO", "EHLO " + domain);
  if (!Positive("EHLO", reply)) throw MailerFailure(FailureKind::kEhloRefused, {}, reply.OneLine());
  LearnExtensions(reply);
}

void SmtpSession::EhloOrHelo(const std::string& domain) {
  SmtpReply reply = Command("EHLO", "EHLO " + domain);
  if (Positive("EHLO", reply)) {
    LearnExtensions(reply);
  } else {
    Helo(domain);
  }
}

void SmtpSession::LearnExtensions(const SmtpReply& reply) {
  extensions_ = reply.keywords();
  authMechanisms_.clear();
  for (const std::string& line : reply.lines()) {
    if (line.size() > 5 && platform::EqualsIgnoringCase(line.substr(0, 5), "AUTH ")) {
      std::string rest = platform::AsciiUpper(line.substr(5));
      std::size_t start = 0;
      while ((start = rest.find_first_not_of(' ', start)) != std::string::npos) {
        std::size_t end = std::min(rest.find(' ', start), rest.size());
        authMechanisms_.push_back(rest.substr(start, end - start));
        start = end;
      }
    }
  }
}

bool SmtpSession::Offers(const std::string& keyword) const {
  return std::find(extensions_.begin(), extensions_.end(), keyword) != extensions_.end();
}

void SmtpSession::StartTls(const platform::TlsOptions& options, const std::string& domain) {
  if (!Offers("STARTTLS")) throw MailerFailure(FailureKind::kNoStartTls);
  SmtpReply reply = Command("STARTTLS", "STARTTLS");
  if (!Positive("STARTTLS", reply)) throw MailerFailure(FailureKind::kStartTlsRefused, {}, reply.OneLine());
  // Anything the server sent past its reply would be read as if it came
  // over TLS: a command injection. Refuse it.
  if (replies_->HasUnread()) {
    usable_ = false;
    stream_->Close();
    throw MailerFailure(FailureKind::kTlsInjection);
  }
  Encrypt(options);
  extensions_.clear();  // what was offered in clear counts for nothing
  authMechanisms_.clear();
  Ehlo(domain);
}

void SmtpSession::Auth(AuthMechanism wanted, const std::string& user, const Secret& secret) {
  if (!Offers("AUTH")) throw MailerFailure(FailureKind::kNoAuth);
  std::optional<AuthMechanism> mechanism = ChooseMechanism(wanted, authMechanisms_);
  if (!mechanism) throw MailerFailure(FailureKind::kNoAuthMechanism, MechanismName(wanted), Joined(authMechanisms_));
  switch (*mechanism) {
    case AuthMechanism::kLogin:
      return AuthLogin(user, secret);
    case AuthMechanism::kXoauth2:
      return AuthXoauth2(user, secret);
    default:
      return AuthPlain(user, secret);
  }
}

void SmtpSession::ExpectAuthenticated(const SmtpReply& reply) {
  if (!Positive("AUTH", reply)) throw MailerFailure(FailureKind::kAuthRefused, {}, reply.OneLine());
}

// The credentials go with the command itself (an initial response), which
// saves a round trip.
void SmtpSession::AuthPlain(const std::string& user, const Secret& secret) {
  SmtpReply reply = SecretCommand("AUTH", PlainCommand(user, secret));
  ExpectAuthenticated(reply);
}

void SmtpSession::AuthLogin(const std::string& user, const Secret& secret) {
  SmtpReply reply = Command("AUTH", "AUTH LOGIN");
  if (reply.digit() == '3') reply = Command("AUTH", Base64(user));
  if (reply.digit() == '3') reply = SecretCommand("AUTH", LoginPasswordLine(secret));
  ExpectAuthenticated(reply);
}

// A refused token gets a 334 carrying the error; the client answers it with
// an empty line and then receives the final refusal.
void SmtpSession::AuthXoauth2(const std::string& user, const Secret& token) {
  SmtpReply reply = SecretCommand("AUTH", Xoauth2Command(user, token));
  if (reply.digit() == '3') reply = Command("AUTH", "");
  ExpectAuthenticated(reply);
}

void SmtpSession::MailFrom(const std::string& sender, const std::string& parameters) {
  if (!Positive("MAIL FROM", Command("MAIL FROM", MailFromLine(sender, parameters)))) {
    throw MailerFailure(FailureKind::kSenderRefused, sender);
  }
}

bool SmtpSession::RcptTo(const std::string& recipient) {
  return Sendable(recipient) && Positive("RCPT TO", Command("RCPT TO", RcptToLine(recipient)));
}

void SmtpSession::OpenData(const SmtpReply& reply) {
  RequireSmtp("DATA", reply);
  if (reply.digit() != '3') throw MailerFailure(FailureKind::kDataRefused, {}, reply.OneLine());
  inData_ = true;
}

void SmtpSession::Data() { OpenData(Command("DATA", "DATA")); }

std::vector<bool> SmtpSession::Envelope(const std::string& sender, const std::string& parameters,
                                        const std::vector<std::string>& recipients) {
  if (Offers("PIPELINING")) return PipelinedEnvelope(sender, parameters, recipients);
  MailFrom(sender, parameters);
  std::vector<bool> accepted;
  for (const std::string& recipient : recipients) accepted.push_back(RcptTo(recipient));
  if (std::find(accepted.begin(), accepted.end(), true) != accepted.end()) Data();
  return accepted;
}

std::vector<bool> SmtpSession::PipelinedEnvelope(const std::string& sender, const std::string& parameters,
                                                 const std::vector<std::string>& recipients) {
  std::string batch = MailFromLine(sender, parameters) + "\r\n";
  for (const std::string& recipient : recipients) {
    if (Sendable(recipient)) batch += RcptToLine(recipient) + "\r\n";
  }
  batch += "DATA\r\n";
  SendRaw("MAIL FROM", batch);
  if (!Positive("MAIL FROM", Reply("MAIL FROM"))) throw MailerFailure(FailureKind::kSenderRefused, sender);
  std::vector<bool> accepted;
  bool any = false;
  for (const std::string& recipient : recipients) {
    accepted.push_back(Sendable(recipient) && Positive("RCPT TO", Reply("RCPT TO")));
    any = any || accepted.back();
  }
  SmtpReply data = Reply("DATA");
  if (any) {
    OpenData(data);
  } else if (RequireSmtp("DATA", data); data.digit() == '3') {
    // The server opened the data though nobody will receive it: end it
    // empty, without a byte of the message.
    SendRaw("end of data", ".\r\n");
    RequireSmtp("end of data", Reply("end of data"));
  }
  return accepted;
}

void SmtpSession::EndOfData() {
  // A server that takes commands pipelined gets QUIT in the same write as
  // the end of data: one round trip less.
  quitSent_ = Offers("PIPELINING");
  writer_.Finish(quitSent_ ? "QUIT\r\n" : "");
  SmtpReply reply = Reply("end of data");
  inData_ = false;
  if (!Positive("end of data", reply)) throw MailerFailure(FailureKind::kMessageRefused, {}, reply.OneLine());
}

void SmtpSession::Quit() {
  quit_ = true;
  try {
    if (!quitSent_) stream_->Send("QUIT\r\n");
    replies_->Read();
  } catch (const platform::TransportError&) {
    // The message is accepted; a server that hangs up at QUIT changes nothing.
  }
  stream_->Close();
}

}  // namespace mailer
