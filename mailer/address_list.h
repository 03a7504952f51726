// RFC 5322 address lists, as they stand in To, Cc, Bcc and From values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mailer {

// Every address of `value`, in order: bare addresses, addresses in angle
// brackets after a display name (plain or quoted), the members of groups
// ("name: a@x, b@y;"). Comments in parentheses are ignored; quoted local
// parts keep their quotes. Empty entries give nothing.
std::vector<std::string> ParseAddressList(std::string_view value);

}  // namespace mailer
