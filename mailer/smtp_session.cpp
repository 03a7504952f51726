#include "mailer/smtp_session.h"

#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/tcp_connection.h"

namespace mailer {

SmtpSession::SmtpSession(const std::string& server, std::int32_t portSetting,
                         std::chrono::seconds timeout)
    : writer_([this](std::string_view bytes) { SendRaw("message data", bytes); }) {
  auto port = static_cast<unsigned short>(static_cast<std::uint32_t>(portSetting) & 0xFFFFu);
  try {
    stream_ = std::make_unique<platform::TcpConnection>(server, port, timeout);
  } catch (const platform::ResolveError&) {
    throw MailerFailure(FailureKind::kUnresolvable, server);
  } catch (const platform::ConnectError&) {
    throw MailerFailure::NoConnection(server, portSetting);
  }
  replies_ = std::make_unique<ReplyReader>(*stream_, timeout);
}

SmtpSession::~SmtpSession() {
  if (!usable_ || quit_ || inData_) return;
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
  if (reply.digit() != '2') {
    Helo(domain);
    return;
  }
  extensions_ = reply.keywords();
}

bool SmtpSession::Offers(std::string_view keyword) const {
  for (const auto& offered : extensions_) {
    if (platform::EqualsIgnoringCase(offered, keyword)) return true;
  }
  return false;
}

void SmtpSession::MailFrom(const std::string& sender, std::string_view parameters) {
  if (Command("MAIL FROM", "MAIL FROM: <" + sender + ">" + std::string(parameters)).refusal()) {
    throw MailerFailure(FailureKind::kSenderRefused, sender);
  }
}

bool SmtpSession::RcptTo(const std::string& recipient) {
  return !Command("RCPT TO", "RCPT TO: <" + recipient + ">").refusal();
}

void SmtpSession::Data() {
  SmtpReply reply = Command("DATA", "DATA");
  if (reply.digit() != '3') throw MailerFailure(FailureKind::kDataRefused, {}, reply.OneLine());
  inData_ = true;
}

void SmtpSession::EndOfData() {
  writer_.Finish();
  SmtpReply reply = Reply("end of data");
  inData_ = false;
  if (reply.refusal()) throw MailerFailure(FailureKind::kMessageRefused, {}, reply.OneLine());
}

void SmtpSession::Quit() {
  quit_ = true;
  try {
    stream_->Send("QUIT\r\n");
    replies_->Read();
  } catch (const platform::TransportError&) {
    // The message is accepted; a server that hangs up at QUIT changes nothing.
  }
  stream_->Close();
}

}  // namespace mailer
