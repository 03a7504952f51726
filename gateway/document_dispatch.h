// Delivery of the documents that passed the checks: the mailer run with its
// command line and message text, and what became of each document.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/cgi_request.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"
#include "platform/clock.h"

namespace gateway {

enum class Delivery {
  kMailed,   // the mail server accepted the message
  kNotSent,  // the mailer could not be started, ended with another status, or was
             // stopped (time limit, stop request) before the end of data went out
  kUnknown,  // the end of data went out, no verdict
};

// What became of one ready document.
struct DeliveryOutcome {
  Delivery result = Delivery::kNotSent;
  std::optional<int> mailerStatus;  // when the mailer ran to its end
  std::string whyNot;               // kNotSent, kUnknown: why, for the operator
  std::string serverReply;          // the server's reply the mailer reported, escaped
};

// Mails `document` through the mailer within `deadline`. The mailer's output
// goes nowhere but into the outcome: "mailer exit N" and its last line of
// output in `whyNot`, the server's reply in `serverReply`. A document is not
// started when less than kLeastTimeToStart is left ("time limit"). A mailer
// that the deadline or a stop request overtakes is ended; its document is
// kNotSent ("time limit", "stopped by the web server") unless the end of
// data had gone out without a verdict (kUnknown), or the server had accepted
// it (kMailed). So is a mailer that loses its server (exit 3) after the end
// of data. Once the server has accepted the message, the mailer has at most
// kGoodbyeTime left to end: its goodbye to a server that never answers it
// must not cost the documents after it their time.
DeliveryOutcome DeliverDocument(const ReadyDocument& document, const CCgiRequest& request,
                                const GatewaySettings& settings, platform::Deadline deadline);

// Less time than this left, a document is not started: the mailer would
// most likely be ended in the middle, and the document's fate be unknown.
inline constexpr std::chrono::milliseconds kLeastTimeToStart{2000};
// The most a mailer runs on once its message is accepted.
inline constexpr std::chrono::milliseconds kGoodbyeTime{2000};

// A document that a stop request kept from being mailed.
DeliveryOutcome StoppedDelivery();

// What the visitor is told once every document has been handled. Nothing
// that was not handed on is ever told as received.
enum class DispatchVerdict {
  kSent,         // every document was handed on to the mail server
  kNotSent,      // none was, and none may have been: asking again is safe
  kPartlySent,   // some were handed on, the others surely not
  kUnconfirmed,  // some document may or may not have gone: not to be asked again blindly
};

DispatchVerdict JudgeDispatch(const std::vector<DeliveryOutcome>& outcomes);

// The verdict as the ErrorURL query names it ("not-sent", "partly-sent",
// "unconfirmed"); "sent" for kSent.
std::string_view VerdictName(DispatchVerdict verdict);

}  // namespace gateway
