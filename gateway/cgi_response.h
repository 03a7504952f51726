// The gateway's CGI response headers: the redirect that answers a served
// request, and the error status that answers a refused one.
#pragma once

#include <string>

#include "gateway/cgi_request.h"

namespace gateway {

// "Location: <url>", an empty line, flushed at once so the browser moves on
// while the documents are mailed.
void WriteRedirect(const std::string& url);

// A Status header, a plain-text body naming the reason, and the same reason
// as one line on standard error.
void WriteRefusal(const RequestRefusal& refusal);

}  // namespace gateway
