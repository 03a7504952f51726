// Which requests may send faxes: the method, AllowGet, and the origin
// against AllowedOrigins.
#include "gateway/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using gateway::OriginOf;

// Lower-cases scheme and host and drops path, query, fragment and user info. It drops the scheme's
// default port (443 for https, 80 for http) but keeps others and IPv6 brackets. "null", a missing
// scheme, an empty scheme or an empty host give no origin.
TEST(RequestGuard, OriginOfAUrl) {
  const struct {
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {"https://www.example.com", "https://www.example.com"},
      {"HTTPS://WWW.Example.COM/fax-form.html?x=1#top", "https://www.example.com"},
      {"https://www.example.com:443/", "https://www.example.com"},
      {"http://www.example.com:80", "http://www.example.com"},
      {"http://www.example.com:8080/form", "http://www.example.com:8080"},
      {"https://user:pw@www.example.com/", "https://www.example.com"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]"},
      {"null", std::nullopt},
      {"www.example.com", std::nullopt},
      {"https://", std::nullopt},
      {"://www.example.com", std::nullopt},
  };
  // The URL is streamed so that a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url), c.want) << c.url;
}

TEST(RequestGuard, MethodAndOrigin) {
  const std::string site = "https://fax.example.org http://127.0.0.1:8080";
  // The method comes first and is case-sensitive, so "post" is refused. Allow lists "GET, POST"
  // only under allowGet. Origin, when present, decides alone, and Referer is consulted only
  // without it. A foreign Referer is quoted whole in the reason, not reduced to its origin. A
  // blank AllowedOrigins skips the origin check.
  const struct {
    const char* name;
    std::vector<std::string> env;
    bool allowGet;
    std::string allowed;
    // Zero means GuardRequest returns no refusal.
    int wantStatus;  // 0: served
    std::string wantAllow;
    std::string wantReason;
  } cases[] = {
      {"POST", {"REQUEST_METHOD=POST"}, true, "", 0, "", ""},
      {"GET", {"REQUEST_METHOD=GET"}, true, "", 0, "", ""},
      {"HEAD", {"REQUEST_METHOD=HEAD"}, true, "", 405, "GET, POST", "method-not-allowed: HEAD"},
      {"PUT with GET off", {"REQUEST_METHOD=PUT"}, false, "", 405, "POST", "method-not-allowed: PUT"},
      {"GET with GET off", {"REQUEST_METHOD=GET"}, false, "", 405, "POST", "method-not-allowed: GET"},
      {"a method in lower case is another method", {"REQUEST_METHOD=post"}, true, "", 405, "GET, POST",
       "method-not-allowed: post"},
      {"no method: not a web request", {}, true, "", 405, "GET, POST", "method-not-allowed: -"},
      {"a listed Origin", {"REQUEST_METHOD=POST", "HTTP_ORIGIN=https://fax.example.org"}, true, site, 0, "", ""},
      {"a listed Origin with its default port", {"REQUEST_METHOD=POST", "HTTP_ORIGIN=https://FAX.example.org:443"},
       true, site, 0, "", ""},
      {"a foreign Origin", {"REQUEST_METHOD=POST", "HTTP_ORIGIN=https://evil.example"}, true, site, 403, "",
       "foreign-origin: https://evil.example"},
      {"a listed host on another port", {"REQUEST_METHOD=POST", "HTTP_ORIGIN=http://127.0.0.1:8081"}, true, site,
       403, "", "foreign-origin: http://127.0.0.1:8081"},
      {"Origin wins over a listed Referer",
       {"REQUEST_METHOD=POST", "HTTP_ORIGIN=https://evil.example", "HTTP_REFERER=https://fax.example.org/form"},
       true, site, 403, "", "foreign-origin: https://evil.example"},
      {"Origin null", {"REQUEST_METHOD=POST", "HTTP_ORIGIN=null"}, true, site, 403, "", "foreign-origin: null"},
      {"a listed Referer", {"REQUEST_METHOD=GET", "HTTP_REFERER=http://127.0.0.1:8080/fax-form.html"}, true, site,
       0, "", ""},
      {"a foreign Referer", {"REQUEST_METHOD=GET", "HTTP_REFERER=https://evil.example/fax.html"}, true, site, 403,
       "", "foreign-origin: https://evil.example/fax.html"},
      {"neither", {"REQUEST_METHOD=POST"}, true, site, 403, "", "no-origin"},
      {"neither, AllowedOrigins blank", {"REQUEST_METHOD=POST"}, true, "  ", 0, "", ""},
      {"the method is judged first", {"REQUEST_METHOD=PUT"}, true, site, 405, "GET, POST", "method-not-allowed: PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> block;
    for (const std::string& entry : c.env) block.push_back(entry.c_str());
    block.push_back(nullptr);
    gateway::CCgiRequest request;
    // The request sees only the entries of this row's block; absent HTTP_ORIGIN and HTTP_REFERER
    // give the "no-origin" and "-" method outcomes.
    request.CaptureEnvironment(block.data());
    // Only these two settings vary; the rest keep their defaults.
    gateway::GatewaySettings settings;
    settings.allowGet = c.allowGet;
    settings.allowedOrigins = c.allowed;
    auto refusal = gateway::GuardRequest(request, settings);
    if (c.wantStatus == 0) {
      // The message is built only when the check fails, that is when `refusal` holds a value, so
      // the dereference has a refusal to read.
      EXPECT_FALSE(refusal) << refusal->reason;
      continue;
    }
    // ASSERT ends this test on an empty result, so the three dereferences below are not reached.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, c.wantStatus);
    EXPECT_EQ(refusal->allow, c.wantAllow);
    EXPECT_EQ(refusal->reason, c.wantReason);
  }
}

}  // namespace
