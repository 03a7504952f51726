// The fax service's mail address for a fax number as a visitor typed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// A typed fax number of more characters than this gives no address.
inline constexpr std::size_t kFaxNumberMax = 39;
// A composed address longer than this is refused rather than cut.
inline constexpr std::size_t kFaxAddressMax = 59;

// The mail domain of the e-mail-to-fax service this build was made for.
std::string_view CompiledFaxDomain();

// Keeps only the digits of `number` and writes them as the service wants
// them, followed by "@" and `domain`:
//   7 digits:  "1", `areaCode` (as given, unchecked), the digits
//   10 digits: "1", the digits
//   11 digits: the digits unchanged, whatever the first one
// Any other count, a number longer than kFaxNumberMax characters or an
// address longer than kFaxAddressMax gives no address.
std::optional<std::string> MakeFaxAddress(std::string_view number, std::string_view areaCode,
                                          std::string_view domain);

}  // namespace gateway
