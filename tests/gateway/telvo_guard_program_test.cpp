// Requests that must send no fax whatever their form says: methods other
// than GET and POST, GET while AllowGet=NO, and requests from sites that
// AllowedOrigins does not list. Each is answered with its status and
// logged; nothing is mailed.
#include <gtest/gtest.h>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::Post;
using telvo_test::RecordingMailer;

const std::string kDocument = "[a]\nTYPE=FAXBACK\nFILE=A\n";
const std::string kForm = "FAXNUMBER=5551234567&DOCUMENT=a";
const std::string kSite = "AllowedOrigins=https://fax.example.org http://127.0.0.1:8080\n";

TEST(TelvoGuard, OnlyAllowedRequestsAreMailed) {
  const struct {
    const char* name;
    std::string telvo;  // lines of [TELVO]
    telvo_test::FormRequest request;
    std::vector<std::string> env;
    std::string wantHead;  // the start of the answer; empty: served (a redirect to SentURL)
    std::string wantResult;
  } cases[] = {
      {"HEAD", "", Get(kForm), {"REQUEST_METHOD=HEAD"},
       "Status: 405 Method Not Allowed\nAllow: GET, POST\n", "refused: method-not-allowed: HEAD"},
      {"PUT with a body", "", Post(kForm), {"REQUEST_METHOD=PUT"},
       "Status: 405 Method Not Allowed\nAllow: GET, POST\n", "refused: method-not-allowed: PUT"},
      {"GET while AllowGet=NO", "AllowGet=no\n", Get(kForm), {},
       "Status: 405 Method Not Allowed\nAllow: POST\n", "refused: method-not-allowed: GET"},
      {"POST while AllowGet=NO", "AllowGet=NO\n", Post(kForm), {}, "", ""},
      {"GET without AllowGet", "", Get(kForm), {}, "", ""},
      {"a foreign Origin", kSite, Post(kForm), {"HTTP_ORIGIN=https://evil.example"},
       "Status: 403 Forbidden\n", "refused: foreign-origin: https://evil.example"},
      {"a foreign Referer, no Origin", kSite, Post(kForm), {"HTTP_REFERER=https://evil.example/x?y=1 2"},
       "Status: 403 Forbidden\n", "refused: foreign-origin: https://evil.example/x?y=1 2"},
      {"neither Origin nor Referer", kSite, Post(kForm), {}, "Status: 403 Forbidden\n", "refused: no-origin"},
      {"a listed Origin", kSite, Post(kForm), {"HTTP_ORIGIN=https://fax.example.org"}, "", ""},
      {"a listed Referer, no Origin", kSite, Get(kForm), {"HTTP_REFERER=http://127.0.0.1:8080/fax-form.html"}, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = c.telvo, .documents = kDocument}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, c.request, c.env);
    if (c.wantHead.empty()) {
      EXPECT_TRUE(result.out.starts_with(telvo_test::Redirect("http://127.0.0.1/sent.html"))) << result.out;
      EXPECT_EQ(mailer.Runs().size(), 1u);
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_TRUE(result.out.starts_with(c.wantHead)) << result.out;
    EXPECT_TRUE(mailer.Runs().empty()) << telvo_test::Describe(mailer.Runs());
    EXPECT_EQ(telvo_test::StableLog(result.err),
              "telvo: request=ID client=- document=- type=- to=- result=\"" + c.wantResult + "\"\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

}  // namespace
