// telvo as a whole, started as a web server starts it: for each document
// type the exact mailer arguments and message bytes, the international
// rule, and the walk over the DOCUMENT list.
#include <gtest/gtest.h>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::FormRequest;
using telvo_test::Get;
using telvo_test::IniSettings;
using telvo_test::MailerRun;
using telvo_test::Post;
using telvo_test::RecordingMailer;
using Words = std::vector<std::string>;

// One telvo run with its own settings directory and recording mailer.
struct GatewayRun {
  // Declared before `mailer`, which is built from it, so the directory exists first.
  fixtures::TempDir dir;
  RecordingMailer mailer{dir};
  fixtures::ProgramResult result;
  std::vector<MailerRun> runs;

  // Writes telvo.ini naming the recording mailer's path, runs telvo once, then collects what the
  // mailer recorded; one GatewayRun serves one case.
  void Run(const IniSettings& ini, const FormRequest& request) {
    dir.Write("telvo.ini", telvo_test::IniText(ini, mailer.path()));
    result = telvo_test::RunTelvo(dir, request);
    runs = mailer.Runs();
  }
};

// wantArgs and wantInput are the mailer's exact command words and standard input for one run.
struct TypeCase {
  const char* name;
  IniSettings ini;
  FormRequest request;
  Words wantArgs;
  std::string wantInput;
};

TEST(TelvoDispatch, EachDocumentTypeMailsExactArgumentsAndMessage) {
  // Numbers gain a leading 1: "(555) 123-4567" becomes 15551234567. "555-1234" with DEFAULTAC=212
  // becomes 12125551234. FAXBACK's subject appends FILE. FAXGRAM's body is the form field FILE
  // names, matched in any letter case, so FILE=Message reads "message" and FILE=nothing gives an
  // empty line.
  const TypeCase cases[] = {
      {"FAXDOC: path with blanks stays one word, POST",
       {.documents = "[PriceList]\nTYPE=FAXDOC\nFILE=/srv/fax docs/price list.pdf\n"},
       Post("FAXNUMBER=%28555%29+123-4567&DOCUMENT=PriceList"),
       {"-t", "-i", "-a", "/srv/fax docs/price list.pdf", "-s", "127.0.0.1"},
       "To: 15551234567@fax.test\nFrom: shop@example.org\nSubject: faxdoc\n\n"
       "We are faxing a MIME attached file.\n"},
      {"FAXBACK in mixed case, the document's own sender and area code, GET",
       {.documents = "[catalog]\nTYPE=FaxBack\nFILE=catalog 7\nVOXTRAN=orders@example.org\nDEFAULTAC=212\n"},
       Get("faxnumber=555-1234&document=catalog"),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 12125551234@fax.test\nFrom: orders@example.org\nSubject: FAXBACK catalog 7\n\n"
       "This is simply a FAXBACK request.\n"},
      {"FAXGRAM: CRLF line breaks, a \".\" line and a Ctrl-Z pass as typed; no end line",
       {.documents = "[Note]\nTYPE=faxgram\nFILE=Message\n"},
       Post("FAXNUMBER=1+800+555+1234&DOCUMENT=Note&message=Hello%0D%0A.%0D%0Abye%1A+now%0A."),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 18005551234@fax.test\nFrom: shop@example.org\nSubject: FaxGram\n\nHello\r\n.\r\nbye\x1a now\n.\n"},
      {"FAXGRAM in UTF-8, as the sample form sends it: its character set said, quoted-printable",
       {.documents = "[Note]\nTYPE=FAXGRAM\nFILE=message\n"},
       Post("FAXNUMBER=5551234567&DOCUMENT=Note&message=Gr%C3%BC%C3%9Fe+aus+K%C3%B6ln+%E2%82%AC%F0%9F%93%A0"),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 15551234567@fax.test\nFrom: shop@example.org\nSubject: FaxGram\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "Gr=C3=BC=C3=9Fe aus K=C3=B6ln =E2=82=AC=F0=9F=93=A0\n"},
      {"FAXGRAM from a page without a character set: windows-1252",
       {.documents = "[Note]\nTYPE=FAXGRAM\nFILE=message\n"},
       Post("FAXNUMBER=5551234567&DOCUMENT=Note&message=Gr%FC%DFe+%80"),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 15551234567@fax.test\nFrom: shop@example.org\nSubject: FaxGram\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n\n"
       "Gr=FC=DFe =80\n"},
      {"FAXGRAM typed as one long ASCII paragraph: soft breaks, CR LF made LF",
       {.documents = "[Note]\nTYPE=FAXGRAM\nFILE=message\n"},
       Post("FAXNUMBER=5551234567&DOCUMENT=Note&message=" + std::string(1000, 'a') + "+=%0D%0A."),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 15551234567@fax.test\nFrom: shop@example.org\nSubject: FaxGram\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: quoted-printable\n\n" +
           [] {
             // Quoted-printable lines hold 75 characters plus a soft-break "=". 13 lines take 975
             // of the 1000 a's, leaving 25, then the blank, "=" as =3D, and the final "." after CR
             // LF became LF.
             std::string lines;
             for (int i = 0; i < 13; ++i) lines += std::string(75, 'a') + "=\n";
             return lines + std::string(25, 'a') + " =3D\n.\n";
           }()},
      {"FAXGRAM whose FILE names no field: one empty body line",
       {.documents = "[Note]\nTYPE=FAXGRAM\nFILE=nothing\n"},
       Get("FAXNUMBER=5551234567&DOCUMENT=Note&MESSAGE=unused"),
       {"-t", "-i", "-s", "127.0.0.1"},
       "To: 15551234567@fax.test\nFrom: shop@example.org\nSubject: FaxGram\n\n\n"},
      {"no server: -s left out; empty sender; compiled-in domain",
       {.server = "", .faxDomain = "", .voxtran = "VOXTRAN=\n",
        .documents = "[catalog]\nTYPE=FAXBACK\nFILE=x\n"},
       Get("FAXNUMBER=5551234567&DOCUMENT=catalog"),
       {"-t", "-i"},
       "To: 15551234567@" TELVO_FAX_DOMAIN "\nFrom: \nSubject: FAXBACK x\n\nThis is simply a FAXBACK request.\n"},
  };
  // Each case gets its own directory and mailer, so recorded runs never mix.
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayRun gateway;
    gateway.Run(c.ini, c.request);
    // Exactly one mailer run is expected, started in the settings directory.
    std::vector<MailerRun> want{{c.wantArgs, c.wantInput, gateway.dir.path(), telvo_test::kTelvoIgnoresSigpipe}};
    EXPECT_EQ(gateway.runs, want) << "got\n" << telvo_test::Describe(gateway.runs) << "want\n"
                                  << telvo_test::Describe(want);
    // An empty sentUrl expects Sent(""), otherwise Sent() with its defaults.
    EXPECT_EQ(gateway.result.out, c.ini.sentUrl.empty() ? telvo_test::Sent("") : telvo_test::Sent());
    EXPECT_EQ(gateway.result.err, "");
    EXPECT_EQ(gateway.result.exitCode, 0);
  }
}

struct InternationalCase {
  const char* name;
  std::string voxtran;
  std::string documentKeys;
  std::string faxNumber;
  bool wantMailed;
};

// A held-back document sends the whole request to ErrorURL.
TEST(TelvoDispatch, InternationalRuleHoldsBackOnlyNonOneAddressesUnderYes) {
  // Its digits are 33123456789, eleven of them, not starting with 1.
  const std::string abroad = "+33 1 23 45 67 89";  // eleven digits, not beginning with 1
  // A key in the document's section, even No or empty, overrides [VOXTRAN]; YES matches in any
  // letter case. Only a missing key falls back to [VOXTRAN], then to No.
  const InternationalCase cases[] = {
      {"YES in the document's section", "", "INTERNATIONAL=YES\n", abroad, false},
      {"yes in any letter case", "", "INTERNATIONAL=yes\n", abroad, false},
      {"YES in [VOXTRAN], no key in the section", "INTERNATIONAL=YES\n", "", abroad, false},
      {"the section's No beats [VOXTRAN] YES", "INTERNATIONAL=YES\n", "INTERNATIONAL=No\n", abroad, true},
      {"the section's empty value beats [VOXTRAN] YES", "INTERNATIONAL=YES\n", "INTERNATIONAL=\n", abroad, true},
      {"missing everywhere: the default No", "", "", abroad, true},
      {"empty in [VOXTRAN]", "INTERNATIONAL=\n", "", abroad, true},
      {"an address beginning with 1 always goes", "INTERNATIONAL=YES\n", "", "1 800 555 1234", true},
  };
  for (const InternationalCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayRun gateway;
    // ErrorURL gives the held-back request its redirect target, /error.html?reason=international.
    gateway.Run({.telvo = "ErrorURL=/error.html\n",
                 .voxtran = c.voxtran,
                 .documents = "[doc]\nTYPE=FAXBACK\nFILE=f\n" + c.documentKeys},
                Get("FAXNUMBER=" + c.faxNumber + "&DOCUMENT=doc"));
    // Zero runs means nothing was mailed before the redirect.
    EXPECT_EQ(gateway.runs.size(), c.wantMailed ? 1u : 0u) << telvo_test::Describe(gateway.runs);
    EXPECT_EQ(gateway.result.out,
              c.wantMailed ? telvo_test::Sent()
                           : telvo_test::Redirect("/error.html?reason=international") +
                                 "fax request not mailed: international\n");
    EXPECT_EQ(gateway.result.exitCode, 0);
  }
}

// The FILE value of each mailed document, in the order mailed.
Words MailedFiles(const std::vector<MailerRun>& runs) {
  Words files;
  for (const MailerRun& run : runs) {
    // "Subject: FAXBACK " is 17 characters, hence the offsets below; a run without that subject is
    // recorded as "?".
    std::size_t start = run.input.find("Subject: FAXBACK ");
    std::size_t end = run.input.find('\n', start);
    files.push_back(start == std::string::npos ? "?" : run.input.substr(start + 17, end - start - 17));
  }
  return files;
}

struct ListCase {
  const char* name;
  std::string query;
  Words wantMailed;    // the FILE value of each mailed document
};

TEST(TelvoDispatch, DocumentListIsWalkedInOrder) {
  std::string carets;
  // 3400 escaped carets are 10200 bytes in the query, with "b" and "a" on either side.
  for (int i = 0; i < 3400; ++i) carets += "%5E";
  std::string aThousandTimes;
  // A thousand separate DOCUMENT fields, all naming section a.
  for (int i = 0; i < 1000; ++i) aThousandTimes += "&DOCUMENT=a";
  // Expected FILE values come from the sections below: a gives A, b gives B, and "Price List
  // (2024)" gives P.
  const ListCase cases[] = {
      {"empty names between carets are skipped", "FAXNUMBER=5551234567&DOCUMENT=a%5E%5Eb", {"A", "B"}},
      {"carets around one name", "FAXNUMBER=5551234567&DOCUMENT=%5Ea%5E", {"A"}},
      {"a name named again, in any letter case, is mailed once", "FAXNUMBER=5551234567&DOCUMENT=a%5EA&DOCUMENT=b&DOCUMENT=a",
       {"A", "B"}},
      {"a thousand times one name: mailed once", "FAXNUMBER=5551234567" + aThousandTimes, {"A"}},
      {"check boxes in the order sent", "DOCUMENT=b&FAXNUMBER=5551234567&DOCUMENT=a", {"B", "A"}},
      {"blanks and punctuation in a section name", "FAXNUMBER=5551234567&DOCUMENT=Price+List+%282024%29",
       {"P"}},
      {"a list beyond 10000 bytes is held whole", "FAXNUMBER=5551234567&DOCUMENT=b" + carets + "a", {"B", "A"}},
  };
  IniSettings ini{.documents = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n"
                               "[Price List (2024)]\nTYPE=FAXBACK\nFILE=P\n[odd]\nTYPE=FAXPAGE\nFILE=O\n"};
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayRun gateway;
    // Every list is sent by POST, and each row expects the plain success page and exit 0.
    gateway.Run(ini, Post(c.query));
    EXPECT_EQ(MailedFiles(gateway.runs), c.wantMailed);
    EXPECT_EQ(gateway.result.out, telvo_test::Sent());
    EXPECT_EQ(gateway.result.err, "");
    EXPECT_EQ(gateway.result.exitCode, 0);
  }
}

}  // namespace
