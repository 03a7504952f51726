// The shapes values must have before they go into a command or a header
// line: each row a value that would say more than itself, or one as real
// settings hold it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mailer/value_syntax.h"

namespace {

// Each row pairs one predicate with one value and the answer it must give. Rows that should be
// refused carry text that would add words of its own to a command or header: a closing '>'
// followed by parameters, a blank, or an escape sequence. Rows that should be taken are values as
// real settings hold them. Among the taken rows are an empty sender and a sender with UTF-8 bytes.
TEST(ValueSyntax, ValuesAreTakenOnlyInTheirShape) {
  using Check = std::function<bool(std::string_view)>;
  // The five predicates are wrapped in one std::function type so that rows checking different
  // shapes fit in a single Case array.
  const Check sender = mailer::IsSenderAddress;
  // Recipients are checked more loosely than senders: the rows show a blank accepted, while '<'
  // and DEL are refused.
  const Check recipient = mailer::IsEnvelopeSafe;
  const Check domain = mailer::IsDomain;
  const Check token = mailer::IsToken;
  const Check number = mailer::IsWholeNumber;
  // One row: `what` names it in a failure message, `check` is the predicate, `value` is the input,
  // and `taken` is the answer expected.
  struct Case {
    const char* what;
    Check check;
    // A std::string rather than a C string, so the 64-character label row can be built at run
    // time.
    std::string value;
    bool taken;
  } cases[] = {
      {"sender", sender, "fax@example.com", true},
      {"sender: blanks inside a quoted local part", sender, "\"ann lee\"@example.com", true},
      {"sender: the null sender", sender, "", true},
      {"sender: UTF-8", sender, "j\xc3\xb6rg@example.com", true},
      {"sender: parameters after '>'", sender, "a@b> SMTPUTF8 AUTH=<x", false},
      {"sender: a blank", sender, "a b@c", false},
      {"sender: a blank after the quoted part", sender, "\"a\"@b SIZE=1", false},
      {"sender: an unclosed quote", sender, "\"a b@c", false},
      {"sender: a control character", sender, "a@b\x1b[2J", false},
      {"recipient: a blank is the server's to judge", recipient, "a b@c", true},
      {"recipient: '<'", recipient, "a@x> NOTIFY=NEVER", false},
      {"recipient: DEL", recipient, "a@x\x7f", false},
      {"domain: host name", domain, "localhost.localdomain", true},
      {"domain: digits and hyphens", domain, "fax-1.example", true},
      {"domain: IPv4 literal", domain, "[192.0.2.1]", true},
      {"domain: IPv6 literal", domain, "[IPv6:2001:db8::1]", true},
      {"domain: brackets closed early", domain, "evil> <x@y", false},
      {"domain: a label starting with '-'", domain, "-x.example", false},
      {"domain: an empty label", domain, "a..example", false},
      {"domain: a label over 63", domain, std::string(64, 'a') + ".example", false},
      {"domain: an underscore", domain, "my_host", false},
      {"domain: IPv4 out of range", domain, "[192.0.2.256]", false},
      {"domain: bare address", domain, "192.0.2.1:25", false},
      {"domain: IPv6 without its tag", domain, "[2001:db8::1]", false},
      {"token: charset", token, "utf-8", true},
      {"token: ISO name", token, "ISO-8859-15", true},
      {"token: a parameter after", token, "utf-8; name=\"x.html\"", false},
      {"token: a blank", token, "utf 8", false},
      {"token: empty", token, "", false},
      {"token: not ASCII", token, "\xc3\xa9", false},
      {"number", number, "30", true},
      {"number: a unit", number, "15s", false},
      {"number: a sign", number, "-1", false},
      {"number: a blank inside", number, "1 5", false},
      {"number: empty", number, "", false},
  };
  // Every row is checked even after one fails, because EXPECT_EQ does not stop the loop.
  for (const auto& c : cases) {
    // A failure prints the row's description and the value itself, so a value holding control
    // bytes shows them as they stand.
    EXPECT_EQ(c.check(c.value), c.taken) << c.what << ": " << c.value;
  }
}

}  // namespace
