// Requests that cannot be faxed whole: nothing is mailed, not even the
// documents that could go; the browser is sent to ErrorURL with the reason
// (or, without ErrorURL, gets a 400 page saying what to correct); and the
// operator's line names why.
#include <gtest/gtest.h>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::IniSettings;
using telvo_test::RecordingMailer;

const std::string kDocuments =
    "[a]\nTYPE=FAXBACK\nFILE=A\n"
    "[abroad-not]\nTYPE=FAXBACK\nFILE=B\nINTERNATIONAL=YES\n"
    "[odd]\nTYPE=FAXPAGE\nFILE=O\n";

struct RefusalCase {
  const char* name;
  std::string query;
  std::string reason;
  std::string log;         // the operator's lines, after "telvo: request=ID client=- "
  std::string correction;  // part of what the 400 page asks for
};

TEST(TelvoRefusal, NothingIsMailedAndTheVisitorLearnsWhy) {
  const RefusalCase cases[] = {
      {"a number of six digits", "FAXNUMBER=555+123&DOCUMENT=a", "invalid-number",
       "document=a type=FAXBACK to=\"555 123\" result=\"refused: invalid-number\"", "eleven digits"},
      {"no DOCUMENT field", "FAXNUMBER=5551234567", "no-document",
       "document=- type=- to=- result=\"refused: no-document\"", "at least one document"},
      {"only carets in DOCUMENT", "FAXNUMBER=5551234567&DOCUMENT=%5E%5E", "no-document",
       "document=- type=- to=- result=\"refused: no-document\"", "at least one document"},
      {"a document without a section, after one that could go", "FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=missing",
       "unknown-document",
       "document=missing type=- to=15551234567@fax.test result=\"refused: unknown-document\"", "not offered here"},
      {"a document of an unknown TYPE", "FAXNUMBER=5551234567&DOCUMENT=odd", "unknown-document",
       "document=odd type=FAXPAGE to=15551234567@fax.test result=\"refused: unknown-document\"", "not offered here"},
      {"a name with control characters and beyond 64 bytes, without a section",
       "FAXNUMBER=5551234567&DOCUMENT=%01x%0A" + std::string(100, 'y') + "&DOCUMENT=%7F", "unknown-document",
       "document=%01x%0A" + std::string(61, 'y') +
           "%... type=- to=15551234567@fax.test result=\"refused: unknown-document\"\n"
           "telvo: request=ID client=- document=%7F type=- to=15551234567@fax.test result=\"refused: unknown-document\"",
       "not offered here"},
      {"an international number for a document under INTERNATIONAL=YES, after one that could go",
       "FAXNUMBER=%2B33+1+23+45+67+89&DOCUMENT=a&DOCUMENT=abroad-not", "international",
       "document=abroad-not type=FAXBACK to=33123456789@fax.test result=\"refused: international\"", "North America"},
      {"more documents than MaxDocuments, counted before any is looked up",
       "FAXNUMBER=5551234567&DOCUMENT=a%5Eb%5Ec%5Ed", "too-many-documents",
       "document=- type=- to=- result=\"refused: too-many-documents\"", "at most 3 documents"},
  };
  for (const RefusalCase& c : cases) {
    for (bool withErrorUrl : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (withErrorUrl ? ", with ErrorURL" : ", without ErrorURL"));
      fixtures::TempDir dir;
      RecordingMailer mailer(dir);
      std::string telvo = "MaxDocuments=3\n";
      if (withErrorUrl) telvo += "ErrorURL=http://127.0.0.1/fax-error.html\n";
      dir.Write("telvo.ini", telvo_test::IniText({.telvo = telvo, .documents = kDocuments}, mailer.path()));
      auto result = telvo_test::RunTelvo(dir, Get(c.query));

      EXPECT_TRUE(mailer.Runs().empty()) << telvo_test::Describe(mailer.Runs());
      if (withErrorUrl) {
        EXPECT_EQ(result.out, telvo_test::Redirect("http://127.0.0.1/fax-error.html?reason=" + c.reason) +
                                  "fax request not mailed: " + c.reason + "\n");
      } else {
        EXPECT_TRUE(result.out.starts_with("Status: 400 Bad Request\nContent-Type: text/html; charset=utf-8\n\n"
                                           "<!DOCTYPE html>\n<html lang=\"en\">"))
            << result.out;
        EXPECT_NE(result.out.find(c.correction), std::string::npos) << result.out;
      }
      EXPECT_EQ(telvo_test::StableLog(result.err), "telvo: request=ID client=- " + c.log + "\n");
      EXPECT_EQ(result.exitCode, 0);
    }
  }
}

TEST(TelvoRefusal, TenDocumentsGoByDefaultElevenDoNot) {
  std::string sections;
  std::string ten;
  for (int i = 1; i <= 11; ++i) {
    sections += "[d" + std::to_string(i) + "]\nTYPE=FAXBACK\nFILE=" + std::to_string(i) + "\n";
    if (i <= 10) ten += "&DOCUMENT=d" + std::to_string(i);
  }
  for (bool eleven : {false, true}) {
    SCOPED_TRACE(eleven ? "eleven" : "ten");
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = "ErrorURL=/fax-error.html?lang=en\n", .documents = sections},
                                               mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567" + ten + (eleven ? "&DOCUMENT=d11" : "")));
    EXPECT_EQ(mailer.Runs().size(), eleven ? 0u : 10u);
    if (eleven) {
      EXPECT_TRUE(result.out.starts_with(telvo_test::Redirect("/fax-error.html?lang=en&reason=too-many-documents")))
          << result.out;
    } else {
      EXPECT_TRUE(result.out.starts_with(telvo_test::Redirect("http://127.0.0.1/sent.html"))) << result.out;
    }
  }
}

}  // namespace
