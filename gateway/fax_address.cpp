// Fax address composition from the digits of a typed number.
#include "gateway/fax_address.h"

namespace gateway {

std::string_view CompiledFaxDomain() { return TELVO_FAX_DOMAIN; }

std::optional<std::string> MakeFaxAddress(std::string_view number, std::string_view areaCode,
                                          std::string_view domain) {
  // The limit counts every typed character, blanks and hyphens included, before any of them is
  // dropped.
  if (number.size() > kFaxNumberMax) return std::nullopt;
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits += c;  // blanks, hyphens, "+", letters are dropped
  }
  std::string address;
  // For example "555-123-4567" keeps 10 digits and gives "15551234567" before "@"; "123-4567" with
  // areaCode "555" gives the same.
  switch (digits.size()) {
    case 7:
      address.append("1").append(areaCode).append(digits);
      break;
    case 10:
      address.append("1").append(digits);
      break;
    case 11:
      address = digits;
      break;
    default:
      return std::nullopt;
  }
  address.append("@").append(domain);
  // Checked only once the domain is appended, so a long domain can refuse every number.
  if (address.size() > kFaxAddressMax) return std::nullopt;
  return address;
}

}  // namespace gateway
