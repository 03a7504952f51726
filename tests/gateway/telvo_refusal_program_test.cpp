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
  std::string err;         // the operator's lines
  std::string correction;  // part of what the 400 page asks for
};

TEST(TelvoRefusal, NothingIsMailedAndTheVisitorLearnsWhy) {
  const RefusalCase cases[] = {
      {"a number of six digits", "FAXNUMBER=555+123&DOCUMENT=a", "invalid-number",
       "telvo: document \"a\" not mailed: fax number \"555 123\" gives no fax address\n", "eleven digits"},
      {"no DOCUMENT field", "FAXNUMBER=5551234567", "no-document",
       "telvo: request not mailed: the form names no document\n", "at least one document"},
      {"only carets in DOCUMENT", "FAXNUMBER=5551234567&DOCUMENT=%5E%5E", "no-document",
       "telvo: request not mailed: the form names no document\n", "at least one document"},
      {"a document without a section, after one that could go", "FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=missing",
       "unknown-document",
       "telvo: document \"missing\" not mailed: no section for it with TYPE FAXDOC, FAXBACK or FAXGRAM\n",
       "not offered here"},
      {"a document of an unknown TYPE", "FAXNUMBER=5551234567&DOCUMENT=odd", "unknown-document",
       "telvo: document \"odd\" not mailed: no section for it with TYPE FAXDOC, FAXBACK or FAXGRAM\n",
       "not offered here"},
      {"an international number for a document under INTERNATIONAL=YES, after one that could go",
       "FAXNUMBER=%2B33+1+23+45+67+89&DOCUMENT=a&DOCUMENT=abroad-not", "international",
       "telvo: document \"abroad-not\" not mailed: 33123456789@fax.test is international and INTERNATIONAL is YES\n",
       "North America"},
      {"more documents than MaxDocuments, counted before any is looked up",
       "FAXNUMBER=5551234567&DOCUMENT=a%5Eb%5Ec%5Ed", "too-many-documents",
       "telvo: request not mailed: it names 4 documents, more than MaxDocuments (3)\n", "at most 3 documents"},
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
      EXPECT_EQ(result.err, c.err);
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
