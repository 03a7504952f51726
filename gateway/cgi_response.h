// Everything the gateway answers the browser: the redirect or the error
// status, and a short fixed body (what the mailer said never reaches the
// browser), made as one CgiAnswer and written by WriteAnswer alone; what
// the operator is told of it goes through the operator's log
// (gateway/operator_log.h). Nothing else in the gateway prints.
//
// Each document's line names the run, the client, the document, its TYPE,
// its fax address (or the number as typed when it gives none) and the
// result: "sent[: <reply>]", "not sent: ...", "unknown: ..." or "refused:
// <reason>"; document=- type=- to=- for a request refused as a whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/cgi_request.h"
#include "gateway/document_dispatch.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"
#include "gateway/request_guard.h"

namespace gateway {

// One answer: the status, the header lines after the Status line, in
// order, and the body.
struct CgiAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool operator==(const CgiAnswer&) const = default;
};

// Holds the whole response until telvo ends. A web server that streams a
// CGI response (Apache, nginx) would pass a redirect on at once; the
// browser would follow it and leave, and the web server then stop telvo in
// the middle of the documents. The answer is written once every document is
// handled, and says how that went.
void HoldResponse();

// Writes `answer` on standard output, "Status: <code> <phrase>" first, in
// one piece, and flushes it: the one writer of the answer.
void WriteAnswer(const CgiAnswer& answer);

// The answer as the web server reads it.
std::string AnswerText(const CgiAnswer& answer);

// `url` with "reason=<reason>" added to its query ("?" or "&"), before a
// "#fragment" if it has one.
std::string WithReason(const std::string& url, std::string_view reason);

// The answer once every document is handled: a 303 to SentURL when every
// document was handed on; else a 303 to ErrorURL with "reason=not-sent",
// "partly-sent" or "unconfirmed", or without ErrorURL a 503 page saying the
// same in words. The body is a short fixed text.
// A redirect is a 303: the browser fetches the page itself, so a reload
// asks for that page and does not post the form again.
CgiAnswer AnswerVerdict(DispatchVerdict verdict, const GatewaySettings& settings);

// A request the web server's side got wrong: its status, a plain-text body
// naming the reason, and the same reason in the operator's log.
CgiAnswer AnswerRefusal(const RequestRefusal& refusal);

// A method or origin refused: 405 with its Allow line, or 403, a short
// body, and the operator's line.
CgiAnswer AnswerGuardRefusal(const GuardRefusal& refusal);

// A request that cannot be faxed: an operator's line for each document at
// fault (or one for the request); the answer is a 303 to ErrorURL with
// "reason=<name>" in its query, or without ErrorURL a 400 page saying what
// to correct.
CgiAnswer AnswerRequestRefusal(const FaxRequest& fax, const GatewaySettings& settings);

// The settings file exists but cannot be read: one line for the operator.
void ReportUnreadableSettings(const std::string& path, const std::string& reason);

// PassEnvironment names a variable that is never passed: one line for the
// operator.
void ReportNeverPassed(const std::string& name);

// $VELOMAR_CONFIG_DIR names nothing: one line for the operator.
void ReportMissingSettingsDirectory(const std::string& directory);

// The document's verdict in the operator's line: always for a document not
// sent or of unknown outcome, for a document sent only with LOG=all.
void ReportOutcome(const ReadyDocument& document, const DeliveryOutcome& outcome, const GatewaySettings& settings);

}  // namespace gateway
