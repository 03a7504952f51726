#include "mailer/smtp_session.h"

#include "mailer/mailer_failure.h"

namespace mailer {

SmtpSession::SmtpSession(const std::string& server, std::int32_t portSetting,
                         std::chrono::seconds timeout)
    : writer_([this](std::string_view bytes) { SendRaw("message data", bytes); }) {
  auto port = static_cast<unsigned short>(static_cast<std::uint32_t>(portSetting) & 0xFFFFu);
  try {
    connection_ = std::make_unique<platform::TcpConnection>(server, port, timeout);
  } catch (const platform::ResolveError&) {
    throw MailerFailure(kExitConnection, "Server name (" + server + ") could not be resolved.\n");
  } catch (const platform::ConnectError&) {
    throw MailerFailure(kExitConnection, "Could not connect to server (" + server + "), port (" +
                                             std::to_string(portSetting) + ")\n");
  }
}

SmtpSession::~SmtpSession() {
  if (!usable_ || quit_ || inData_) return;
  try {
    connection_->Send("QUIT\r\n");
  } catch (const std::exception&) {
    // The run is failing already; its own message says why.
  }
}

void SmtpSession::Lost(const std::string& step, const std::exception& error) {
  usable_ = false;
  connection_->Close();
  throw MailerFailure(kExitConnection, "SMTP " + step + " failed: " + error.what() + "\n");
}

void SmtpSession::SendRaw(const std::string& step, std::string_view bytes) {
  try {
    connection_->Send(bytes);
  } catch (const platform::TransportError& error) {
    Lost(step, error);
  }
}

SmtpReply SmtpSession::Reply(const std::string& step) {
  try {
    return ReadReply(*connection_);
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
  if (greeting.digit() != '2') {
    throw MailerFailure(kExitConnection, "Server error or not SMTP Server\n");
  }
}

void SmtpSession::Helo(const std::string& domain) {
  Command("HELO", "HELO " + domain);  // the reply is not examined
}

void SmtpSession::MailFrom(const std::string& sender) {
  if (Command("MAIL FROM", "MAIL FROM: <" + sender + ">").refusal()) {
    throw MailerFailure(kExitRefused, "Error sending mail from user [" + sender + "]\n");
  }
}

bool SmtpSession::RcptTo(const std::string& recipient) {
  return !Command("RCPT TO", "RCPT TO: <" + recipient + ">").refusal();
}

void SmtpSession::Data() {
  SmtpReply reply = Command("DATA", "DATA");
  if (reply.digit() != '3') {
    throw MailerFailure(kExitRefused, "Server refused DATA: " + reply.OneLine() + "\n");
  }
  inData_ = true;
}

void SmtpSession::EndOfData() {
  writer_.Finish();
  SmtpReply reply = Reply("end of data");
  inData_ = false;
  if (reply.refusal()) {
    throw MailerFailure(kExitRefused, "Server refused the message: " + reply.OneLine() + "\n");
  }
}

void SmtpSession::Quit() {
  quit_ = true;
  try {
    connection_->Send("QUIT\r\n");
    ReadReply(*connection_);
  } catch (const platform::TransportError&) {
    // The message is accepted; a server that hangs up at QUIT changes nothing.
  }
  connection_->Close();
}

}  // namespace mailer
