// Everything the gateway writes: the response to the browser (the redirect,
// the error status, the lines for each document, the mailer's output passed
// on) and the operator's lines on standard error. Nothing else in the
// gateway prints.
#pragma once

#include <string>
#include <string_view>

#include "gateway/cgi_request.h"
#include "gateway/document_dispatch.h"
#include "gateway/fax_request.h"
#include "gateway/gateway_settings.h"

namespace gateway {

// Holds the whole response until telvo ends. A web server that streams a
// CGI response (Apache, nginx) passes the redirect on at once; the browser
// follows it and leaves, and the web server then stops telvo in the middle
// of the documents. Held, the redirect goes out once every document is
// handed to the mailer.
void HoldResponse();

// "Status: 303 See Other", "Location: <url>" and the plain-text type of the
// body that follows. 303 makes the browser fetch the page itself, so a
// reload asks for that page and does not post the form again.
void WriteRedirect(const std::string& url);

// A Status header, a plain-text body naming the reason, and the same reason
// as one line on standard error.
void WriteRefusal(const RequestRefusal& refusal);

// A request that cannot be faxed: a line on standard error for each document
// (or for the request) that stopped it, then a 303 to ErrorURL with
// "reason=<name>" in its query, or without ErrorURL a 400 page saying what
// to correct.
void WriteRequestRefusal(const FaxRequest& fax, const GatewaySettings& settings);

// The settings file exists but cannot be read: one line for the operator.
void ReportUnreadableSettings(const std::string& path, const std::string& reason);

// The document's address line, written before the document is mailed, so
// that the mailer's output follows it.
void ReportAddress(const DocumentOutcome& outcome);

// What the mailer writes, added to the response in the order it comes.
void PassOnMailerOutput(std::string_view bytes);

// The document's verdict, in the response and, for a failure, for the
// operator.
void ReportOutcome(const DocumentOutcome& outcome);

}  // namespace gateway
