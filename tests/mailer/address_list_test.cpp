// RFC 5322 address lists.
#include "mailer/address_list.h"

#include <gtest/gtest.h>

namespace {

using List = std::vector<std::string>;

// Each value begins with a space, as it would after a field's colon. The wanted list keeps only
// the addresses and drops display names, comments, group names and empty entries. A quoted local
// part stays quoted, and a bare word without a domain is taken whole.
TEST(AddressList, ParsesTheFormsSeenInHeaders) {
  struct Case {
    const char* value;
    List want;
  } cases[] = {
      {" a@x.test", {"a@x.test"}},
      {" <a@x.test>", {"a@x.test"}},
      {" John Smith <john@x.test>", {"john@x.test"}},
      {" \"Smith, John\" <john@x.test>", {"john@x.test"}},
      {" \"a <b@c>\" <real@x.test>", {"real@x.test"}},
      {" a@x.test, b@y.test,c@z.test", {"a@x.test", "b@y.test", "c@z.test"}},
      {" a@x.test (the boss), Bob <b@y.test> (bob)", {"a@x.test", "b@y.test"}},
      {" (only a comment)", {}},
      {" team: a@x.test, B <b@y.test>;, c@z.test", {"a@x.test", "b@y.test", "c@z.test"}},
      {" undisclosed-recipients:;", {}},
      {" a@x.test,, ,b@y.test", {"a@x.test", "b@y.test"}},
      {" \"quoted local\"@x.test", {"\"quoted local\"@x.test"}},
      {" <@route.test:a@x.test>", {"a@x.test"}},
      {" velomar", {"velomar"}},
      {" Fax\n <1555@fax.test>\n", {"1555@fax.test"}},  // folded
      {"", {}},
      {" \"\n", {"\""}},                            // an unclosed quote: no line break kept
      {" \"a\r\n b\"@x", {"\"a b\"@x"}},
      {" \"\t", {"\""}},
  };
  for (const auto& c : cases) {
    // PrintToString shows the line breaks and tabs inside a value, so a failing folded or
    // unclosed-quote case reads plainly in the message.
    EXPECT_EQ(mailer::ParseAddressList(c.value), c.want) << "value " << testing::PrintToString(c.value);
  }
}

}  // namespace
