#include "mailer/smtp_session.h"

#include <algorithm>
#include <utility>

#include "mailer/base64.h"
#include "mailer/escaped_text.h"
#include "mailer/failure.h"
#include "mailer/value_syntax.h"
#include "platform/ascii.h"
#include "platform/secret_source.h"

namespace mailer {
namespace {

// A recipient with a line break inside would end the command early and
// smuggle in another, and one with '<' or '>' would add parameters or a
// second address: it is never sent, as the server would refuse it.
bool Sendable(const std::string& recipient) { return IsEnvelopeSafe(recipient); }

std::string RcptToLine(const std::string& recipient) { return "RCPT TO:<" + recipient + ">"; }

// RFC 1870: "SIZE" alone, "SIZE 0" or a number beyond 64 bits set no limit.
std::optional<std::uint64_t> SizeLimitOf(const std::string& parameter) {
  std::uint64_t limit = 0;
  std::size_t at = parameter.find_first_not_of(' ');
  if (at == std::string::npos || parameter[at] < '0' || parameter[at] > '9') return std::nullopt;
  for (; at < parameter.size() && parameter[at] >= '0' && parameter[at] <= '9'; ++at) {
    auto digit = static_cast<std::uint64_t>(parameter[at] - '0');
    if (limit > (UINT64_MAX - digit) / 10) return std::nullopt;
    limit = limit * 10 + digit;
  }
  if (limit == 0) return std::nullopt;
  return limit;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string all;
  for (const auto& word : words) all += (all.empty() ? "" : " ") + word;
  return all;
}

// "ADDRESS port N: ", the start of a cause line.
std::string Where(const std::string& address, unsigned short port) {
  return address + " port " + std::to_string(port) + ": ";
}

// The same words on every system.
std::string ConnectCauseText(platform::ConnectCause cause, const StepTimeout& timeout) {
  switch (cause) {
    case platform::ConnectCause::kRefused:
      return "connection refused";
    case platform::ConnectCause::kNoRoute:
      return "no route to host";
    case platform::ConnectCause::kTimedOut:
      return "no answer within Timeout (" + std::to_string(timeout.limit().count()) + " s)";
    case platform::ConnectCause::kOther:
      break;
  }
  return "connection failed";
}

}  // namespace

SmtpSession::SmtpSession(const std::string& server, std::int32_t portSetting, StepTimeout timeout,
                         SessionReport& report)
    : server_(server),
      timeout_(timeout),
      report_(report),
      writer_([this](std::string_view bytes, bool last) { SendMessageBytes(bytes, last); }) {
  auto port = static_cast<unsigned short>(static_cast<std::uint32_t>(portSetting) & 0xFFFFu);
  try {
    tcp_ = std::make_unique<platform::TcpConnection>(server, port, StepDeadline());
  } catch (const platform::ResolveError& error) {
    std::string why = error.notFound ? "name not found" : "name lookup failed";
    throw MailerFailure(FailureKind::kUnresolvable, server, {}, Where(server, port) + why);
  } catch (const platform::ConnectError& error) {
    std::string where = Where(error.address.empty() ? server : error.address, port);
    throw MailerFailure::NoConnection(server, portSetting, where + ConnectCauseText(error.cause, timeout));
  }
  stream_ = tcp_.get();
  replies_ = std::make_unique<ReplyReader>(*stream_);
}

SmtpSession::~SmtpSession() { Drain(); }

void SmtpSession::Enter(State next) {
  if (next == state_) return;
  state_ = next;
  switch (next) {
    case State::kEndSent:
      report_.EndOfDataSent();
      break;
    case State::kClosed:
      stream_->Close();
      break;
    default:
      break;
  }
}

void SmtpSession::Lost(const std::string& step, const std::exception& error, FailureKind kind) {
  Enter(State::kClosed);
  throw MailerFailure(kind, step, error.what());
}

void SmtpSession::SendRaw(const std::string& step, std::string_view bytes) {
  try {
    stream_->Send(bytes, StepDeadline());
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
}

SmtpReply SmtpSession::Reply(const std::string& step) {
  try {
    return replies_->Read(StepDeadline());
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
    stream_->Send(line.view(), StepDeadline());
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
  return Reply(step);
}

void SmtpSession::RequireSmtp(const std::string& step, const SmtpReply& reply) {
  if (reply.code() != 0) return;
  Enter(State::kClosed);
  throw MailerFailure(FailureKind::kNotSmtpReply, step, reply.OneLine());
}

bool SmtpSession::Positive(const std::string& step, const SmtpReply& reply) {
  RequireSmtp(step, reply);
  return reply.digit() == '2';
}

void SmtpSession::Encrypt(const platform::TlsOptions& options) {
  try {
    tls_ = std::make_unique<platform::TlsStream>(tcp_->Release(), StepDeadline(), options);
  } catch (const platform::TlsUnavailable& error) {
    Enter(State::kClosed);
    throw MailerFailure(FailureKind::kTlsUnavailable, {}, error.what());
  } catch (const platform::CertificateError& error) {
    Enter(State::kClosed);
    throw MailerFailure(FailureKind::kCertificate, server_, error.what());
  } catch (const platform::TransportError& error) {
    Lost("TLS handshake", error, FailureKind::kHandshakeFailed);
  }
  stream_ = tls_.get();
  replies_->Switch(*stream_);
}

void SmtpSession::Greeting() {
  SmtpReply greeting = Reply("greeting");
  Enter(State::kCommands);
  if (greeting.digit() != '2') {
    throw MailerFailure(FailureKind::kNotSmtp, {}, greeting.code() != 0 ? greeting.Escaped() : std::string());
  }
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
  sizeLimit_.reset();
  for (const std::string& line : reply.lines()) {
    if (line.size() >= 4 && platform::EqualsIgnoringCase(line.substr(0, 4), "SIZE") &&
        (line.size() == 4 || line[4] == ' ')) {
      sizeLimit_ = SizeLimitOf(line.substr(4));
    }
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
    Enter(State::kClosed);
    throw MailerFailure(FailureKind::kTlsInjection);
  }
  Encrypt(options);
  extensions_.clear();  // what was offered in clear counts for nothing
  authMechanisms_.clear();
  sizeLimit_.reset();
  Ehlo(domain);
}

void SmtpSession::Auth(AuthMechanism wanted, const std::string& user, const Secret& secret) {
  if (!Offers("AUTH")) throw MailerFailure(FailureKind::kNoAuth);
  std::optional<AuthMechanism> mechanism = ChooseMechanism(wanted, authMechanisms_);
  if (!mechanism) throw MailerFailure(FailureKind::kNoAuthMechanism, MechanismName(wanted),
                                         EscapedText(Joined(authMechanisms_)));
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

bool SmtpSession::Chunking() const { return Offers("CHUNKING") && Offers("PIPELINING"); }

void SmtpSession::Envelope(const std::string& sender, const std::string& parameters,
                           const std::vector<std::string>& recipients) {
  sender_ = sender;
  recipients_ = recipients;
  verdicts_.assign(recipients.size(), {});
  offered_.clear();
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (Sendable(recipients[i])) offered_.push_back(i);
  }
  Queue("MAIL FROM:<" + sender + ">" + parameters, Owed::kMail);
  if (Chunking()) {
    // The envelope waits for the message's first chunk: one flight.
    for (std::size_t i : offered_) Queue(RcptToLine(recipients[i]), Owed::kRcpt);
    writer_.Frame(DataWriter::Framing::kChunks);
    Enter(State::kChunks);
    return;
  }
  if (Offers("PIPELINING")) {
    for (std::size_t i : offered_) Queue(RcptToLine(recipients[i]), Owed::kRcpt);
    Queue("DATA", Owed::kData);
    Launch("MAIL FROM");
    Collect();
    return;
  }
  Launch("MAIL FROM");
  Collect();
  for (std::size_t i : offered_) {
    Queue(RcptToLine(recipients[i]), Owed::kRcpt);
    Launch("RCPT TO");
    Collect();
  }
  Queue("DATA", Owed::kData);
  Launch("DATA");
  Collect();
}

void SmtpSession::Queue(const std::string& line, Owed owed) {
  flight_ += line;
  flight_ += "\r\n";
  owed_.push_back(owed);
  ++unsent_;
}

void SmtpSession::Launch(const std::string& step) {
  std::string flight = std::exchange(flight_, std::string());
  try {
    stream_->Send(flight, StepDeadline());
    unsent_ = 0;
  } catch (const platform::TransportError& error) {
    Salvage(step, error);
  }
}

const char* SmtpSession::StepOf(Owed owed) {
  switch (owed) {
    case Owed::kMail:
      return "MAIL FROM";
    case Owed::kRcpt:
      return "RCPT TO";
    case Owed::kData:
      return "DATA";
    case Owed::kChunk:
      return "BDAT";
    case Owed::kQuit:
      return "QUIT";
    default:
      return "end of data";
  }
}

void SmtpSession::Collect(std::size_t leaveOwed) {
  while (owed_.size() > leaveOwed) {
    Owed owed = owed_.front();
    SmtpReply reply = ReadOwed(owed);
    owed_.pop_front();
    Judge(owed, reply);
  }
}

// QUIT's reply is not worth the whole timeout: the message's fate is known
// before it.
SmtpReply SmtpSession::ReadOwed(Owed owed) {
  if (owed != Owed::kQuit) return Reply(StepOf(owed));
  try {
    return replies_->Read(QuitDeadline());
  } catch (const platform::TransportError& error) {
    Lost(StepOf(owed), error);
  }
}

bool SmtpSession::QuitOwed() const { return std::find(owed_.begin(), owed_.end(), Owed::kQuit) != owed_.end(); }

void SmtpSession::RefuseStrayReply(const std::string& step) {
  if (!replies_->Waiting()) return;
  Enter(State::kClosed);
  throw MailerFailure(FailureKind::kStrayReply, step);
}

void SmtpSession::Judge(Owed owed, const SmtpReply& reply) {
  switch (owed) {
    case Owed::kMail:
      if (!Positive("MAIL FROM", reply)) throw MailerFailure(FailureKind::kSenderRefused, sender_, reply.Escaped());
      if (offered_.empty()) ReportRecipients();
      return;
    case Owed::kRcpt:
      return JudgeRecipient(reply);
    case Owed::kData:
      RequireSmtp("DATA", reply);
      if (reply.digit() != '3') throw MailerFailure(FailureKind::kDataRefused, {}, reply.OneLine());
      RefuseStrayReply("DATA");  // a reply beyond the 354 answers nothing sent
      Enter(State::kDataOpen);
      return;
    case Owed::kChunk:
      return JudgeMessage(StepOf(owed), reply);
    case Owed::kLastChunk:
    case Owed::kEnd:
      JudgeMessage(StepOf(owed), reply);
      return Accept(reply);
    case Owed::kQuit:
      return;
  }
}

void SmtpSession::JudgeRecipient(const SmtpReply& reply) {
  Verdict& verdict = verdicts_[offered_[recipientsJudged_++]];
  verdict.accepted = Positive("RCPT TO", reply);
  if (!verdict.accepted) verdict.reply = reply;
  anyAccepted_ = anyAccepted_ || verdict.accepted;
  if (recipientsJudged_ == offered_.size()) ReportRecipients();
}

// In the order given, once every recipient's reply is in.
void SmtpSession::ReportRecipients() {
  for (std::size_t i = 0; i < recipients_.size(); ++i) {
    const Verdict& verdict = verdicts_[i];
    if (!verdict.accepted) report_.RecipientRefused(recipients_[i], verdict.reply ? &*verdict.reply : nullptr);
  }
  if (!anyAccepted_) throw MailerFailure(FailureKind::kNoValidRecipients, {}, RecipientRefusal());
}

// The reply that says most about trying again: a temporary refusal of any
// recipient, else the first refusal.
std::string SmtpSession::RecipientRefusal() const {
  const SmtpReply* chosen = nullptr;
  for (const Verdict& verdict : verdicts_) {
    if (!verdict.reply) continue;
    if (verdict.reply->digit() == '4') return verdict.reply->OneLine();
    if (chosen == nullptr) chosen = &*verdict.reply;
  }
  return chosen != nullptr ? chosen->OneLine() : std::string();
}

void SmtpSession::JudgeMessage(const std::string& step, const SmtpReply& reply) {
  if (!Positive(step, reply)) throw MailerFailure(FailureKind::kMessageRefused, {}, reply.OneLine());
}

// A server may send the verdict and QUIT's reply in one write; anything
// beyond those answers nothing, and then the verdict read may not be the
// message's: its fate is unknown.
void SmtpSession::Accept(const SmtpReply& reply) {
  bool quitAnswered = false;
  if (!owed_.empty() && owed_.front() == Owed::kQuit && replies_->HasUnread()) {
    try {
      replies_->Read(QuitDeadline());
      owed_.pop_front();
      quitAnswered = true;
    } catch (const platform::TransportError&) {
      // QUIT's reply broke off; what is left of it is judged below.
    }
  }
  if (replies_->HasUnread()) {
    Enter(State::kClosed);
    throw MailerFailure(FailureKind::kStrayReply, "end of data");
  }
  Enter(State::kAccepted);
  report_.Accepted(reply);
  if (quitAnswered) Enter(State::kClosed);  // nothing is left to say
}

// A server that refuses may close the connection before it has read all
// that was sent; its reply is then in what arrived, and it is the reason,
// not the failed write.
void SmtpSession::Salvage(const std::string& step, const platform::TransportError& error) {
  bool inMessage = state_ == State::kDataOpen || state_ == State::kChunks;
  for (; unsent_ > 0; --unsent_) owed_.pop_back();  // never went: nothing is owed for them
  // Part of the end may have gone: whether the message did is unknown.
  auto isEnd = [](Owed owed) { return owed == Owed::kLastChunk || owed == Owed::kEnd; };
  if (std::any_of(owed_.begin(), owed_.end(), isEnd)) Enter(State::kEndSent);
  try {
    while (!owed_.empty()) {
      Owed owed = owed_.front();
      SmtpReply reply = replies_->Read(StepDeadline());
      owed_.pop_front();
      Judge(owed, reply);
      if (isEnd(owed)) return;  // accepted: a refusal or a stray reply throws
    }
    if (inMessage) {
      SmtpReply reply = replies_->Read(StepDeadline());
      if (reply.refusal()) throw MailerFailure(FailureKind::kMessageRefused, {}, reply.OneLine());
    }
  } catch (const platform::TransportError&) {
    // Nothing more came: the write's failure is the news.
  } catch (const MailerFailure&) {
    Enter(State::kClosed);
    throw;
  }
  Lost(step, error);
}

void SmtpSession::SendMessageBytes(std::string_view bytes, bool last) {
  if (state_ == State::kChunks) return SendChunk(bytes, last);
  if (last) return SendEnd(bytes);
  SendData(bytes);
}

void SmtpSession::SendData(std::string_view bytes) {
  try {
    stream_->Send(bytes, StepDeadline());
  } catch (const platform::TransportError& error) {
    Salvage("message data", error);
  }
}

// A server that takes commands pipelined gets QUIT in the same write as
// the end of data: one round trip less.
void SmtpSession::SendEnd(std::string_view bytes) {
  RefuseStrayReply("message data");  // a verdict before the end is no verdict on it
  const bool quit = Offers("PIPELINING");
  owed_.push_back(Owed::kEnd);
  if (quit) owed_.push_back(Owed::kQuit);
  std::string end(bytes);
  if (quit) end += "QUIT\r\n";
  try {
    stream_->Send(end, StepDeadline());
  } catch (const platform::TransportError& error) {
    return Salvage("message data", error);
  }
  Enter(State::kEndSent);
}

// Each send of the writer is one chunk. The first carries the envelope
// with it; after each but the last, the replies before it are read, so
// one chunk at most is in flight unjudged. The last carries QUIT.
void SmtpSession::SendChunk(std::string_view bytes, bool last) {
  Queue("BDAT " + std::to_string(bytes.size()) + (last ? " LAST" : ""), last ? Owed::kLastChunk : Owed::kChunk);
  flight_.append(bytes);
  if (last) Queue("QUIT", Owed::kQuit);
  Launch(last ? "end of data" : "message data");
  if (!last) return Collect(1);
  if (state_ == State::kChunks) Enter(State::kEndSent);  // else salvaged: accepted all the same
}

void SmtpSession::EndOfData() {
  writer_.Finish();  // the last send carries the end
  Collect(!owed_.empty() && owed_.back() == Owed::kQuit ? 1 : 0);
}

void SmtpSession::Quit() {
  if (state_ == State::kClosed) return;
  try {
    if (!QuitOwed()) {
      stream_->Send("QUIT\r\n", StepDeadline());
      owed_.push_back(Owed::kQuit);
    }
    for (; !owed_.empty(); owed_.pop_front()) {
      replies_->Read(owed_.front() == Owed::kQuit ? QuitDeadline() : StepDeadline());
    }
  } catch (const platform::TransportError&) {
    // The message is accepted; a server that hangs up at QUIT changes nothing.
  }
  Enter(State::kClosed);
}

void SmtpSession::Drain() noexcept {
  // Not greeted, closed, or a message open that must never be ended.
  if (state_ == State::kConnected || state_ == State::kClosed || state_ == State::kDataOpen) return;
  try {
    for (; unsent_ > 0; --unsent_) owed_.pop_back();
    const bool quitSent = QuitOwed();
    while (!owed_.empty()) {
      Owed owed = owed_.front();
      SmtpReply reply = replies_->Read(owed == Owed::kQuit ? QuitDeadline() : StepDeadline());
      owed_.pop_front();
      if (owed == Owed::kData && reply.digit() == '3') {
        // Opened though nobody will receive it: ended empty, without a
        // byte of the message.
        stream_->Send(".\r\n", StepDeadline());
        owed_.push_front(Owed::kEnd);
      }
    }
    if (!quitSent) {
      stream_->Send("QUIT\r\n", StepDeadline());
      replies_->Read(QuitDeadline());
    }
  } catch (const std::exception&) {
    // The run is failing already; its own message says why.
  }
  Enter(State::kClosed);
}

}  // namespace mailer
