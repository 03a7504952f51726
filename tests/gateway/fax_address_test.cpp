// Fax address composition: the 7/10/11-digit table, what gives no address,
// and the limits on the typed number and the address.
#include "gateway/fax_address.h"

#include <gtest/gtest.h>

namespace {

using gateway::MakeFaxAddress;

TEST(FaxAddress, ComposesByDigitCount) {
  const struct {
    std::string number, areaCode;
    std::optional<std::string> want;  // before "@fax.test"; nullopt: no address
  } cases[] = {
      {"(555) 123-4567", "", "15551234567"},
      {"555-1234", "212", "12125551234"},
      {"555-1234", "", "15551234"},
      {"5551234", "abc", "1abc5551234"},  // the area code goes in as it is
      {"1 800 555 1234", "212", "18005551234"},
      {"+33 1 23 45 67 89", "", "33123456789"},  // eleven digits are used unchanged
      {"555.123.4567 ext", "", "15551234567"},
      {"44 20 7946 0958", "", std::nullopt},
      {"555 123", "", std::nullopt},
      {"", "", std::nullopt},
      {"1-800-ABC", "", std::nullopt},
      {std::string(30, '5'), "", std::nullopt},
      {"(555) 123-4567" + std::string(25, ' '), "", "15551234567"},  // 39 characters
      {"(555) 123-4567" + std::string(26, ' '), "", std::nullopt},   // 40 characters
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = MakeFaxAddress(c.number, c.areaCode, "fax.test");
    std::optional<std::string> want;
    if (c.want) want = *c.want + "@fax.test";
    EXPECT_EQ(got, want) << "number [" << c.number << "] area code [" << c.areaCode << "]";
  }
}

TEST(FaxAddress, AddressOfAtMost59Characters) {
  // "1" + area code + 7 digits + "@fax.test" is 17 characters beyond the area code.
  EXPECT_EQ(MakeFaxAddress("5551234", std::string(42, '9'), "fax.test")->size(), 59u);
  EXPECT_EQ(MakeFaxAddress("5551234", std::string(43, '9'), "fax.test"), std::nullopt);
  EXPECT_EQ(MakeFaxAddress("5551234567", "", std::string(48, 'd')), std::nullopt);
}

}  // namespace
