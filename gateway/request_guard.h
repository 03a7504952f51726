// Requests that send no fax whatever their form says: a method other than
// GET and POST (a HEAD from a link checker would mail as a GET does), a GET
// when [TELVO] AllowGet=NO, and, when [TELVO] AllowedOrigins lists the
// sites the form is served from, a request that does not come from one of
// them (another site making its visitors' browsers post the form).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/cgi_request.h"
#include "gateway/gateway_settings.h"

namespace gateway {

struct GuardRefusal {
  int status;          // 405 or 403
  std::string allow;   // 405: the methods for the Allow line
  std::string reason;  // for the operator: "method-not-allowed: PUT", "foreign-origin: <origin>", "no-origin"
};

// Nothing when the request may be served. The origin is the Origin header's;
// without one, the Referer's. A request with neither, or with "Origin:
// null", is refused while AllowedOrigins is set: nothing shows that it
// comes from a listed site.
std::optional<GuardRefusal> GuardRequest(const CCgiRequest& request, const GatewaySettings& settings);

// The origin of a URL or an origin: "scheme://host[:port]" with scheme and
// host in lower case and no port where it is the scheme's default (80 for
// http, 443 for https); nothing when `url` has no scheme and host.
std::optional<std::string> OriginOf(std::string_view url);

}  // namespace gateway
