// Everything the gateway writes: the response to the browser (the redirect,
// the error status, the lines for each document) and the operator's lines
// on standard error. Nothing else in the gateway prints.
#pragma once

#include <string>

#include "gateway/cgi_request.h"
#include "gateway/document_dispatch.h"

namespace gateway {

// "Location: <url>", an empty line, flushed at once so the browser moves on
// while the documents are mailed.
void WriteRedirect(const std::string& url);

// A Status header, a plain-text body naming the reason, and the same reason
// as one line on standard error.
void WriteRefusal(const RequestRefusal& refusal);

// The settings file exists but cannot be read: one line for the operator.
void ReportUnreadableSettings(const std::string& path, const std::string& reason);

// The document's address line (or that its number gives none), written
// before the document is mailed, so that the mailer's output follows it.
void ReportAddress(const DocumentOutcome& outcome);

// The document's verdict, in the response and, for a failure, for the
// operator.
void ReportOutcome(const DocumentOutcome& outcome);

}  // namespace gateway
