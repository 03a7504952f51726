// The browser's side of telvo's answer.
#include "gateway/cgi_response.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reason goes into the query, before a fragment, whatever the page's
// address holds already.
TEST(CgiResponse, ReasonGoesIntoTheQueryBeforeTheFragment) {
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"/fax-error.html", "/fax-error.html?reason=not-sent"},
      {"/fax-error.html?lang=en", "/fax-error.html?lang=en&reason=not-sent"},
      {"/fax-error.html#why", "/fax-error.html?reason=not-sent#why"},
      {"https://example.org/e?lang=en#part?x&y", "https://example.org/e?lang=en&reason=not-sent#part?x&y"},
      {"/e#", "/e?reason=not-sent#"},
  };
  for (const Case& c : cases) EXPECT_EQ(gateway::WithReason(c.url, "not-sent"), c.want) << c.url;
}

}  // namespace
