// Fuzz target: fax address composition. The input is the typed number, then
// (after a NUL byte) the area code, then (after another) the mail domain; the
// compiled-in domain stands in when there is none.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gateway/fax_address.h"

namespace {

bool AllDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The address as the composition table gives it.
std::optional<std::string> ExpectedAddress(std::string_view number, std::string_view areaCode,
                                           std::string_view domain) {
  if (number.size() > gateway::kFaxNumberMax) return std::nullopt;
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::string local;
  if (digits.size() == 7) {
    local = "1" + std::string(areaCode) + digits;
  } else if (digits.size() == 10) {
    local = "1" + digits;
  } else if (digits.size() == 11) {
    local = digits;
  } else {
    return std::nullopt;
  }
  std::string address = local + "@" + std::string(domain);
  if (address.size() > gateway::kFaxAddressMax) return std::nullopt;
  return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::vector<std::string> parts = fuzz::Split(fuzz::AsText(data, size), '\0');
  const std::string& number = parts[0];
  std::string areaCode = parts.size() > 1 ? parts[1] : "";
  std::string domain = parts.size() > 2 ? parts[2] : std::string(gateway::CompiledFaxDomain());

  std::optional<std::string> address = gateway::MakeFaxAddress(number, areaCode, domain);
  fuzz::Require(address == ExpectedAddress(number, areaCode, domain),
                "the address follows the composition table");
  if (!address) return 0;
  fuzz::Require(address->size() <= gateway::kFaxAddressMax, "an address is at most 59 characters");
  std::size_t at = address->size() - domain.size() - 1;
  fuzz::Require(address->compare(at, std::string::npos, "@" + domain) == 0,
                "an address ends in an at sign and the domain");
  if (AllDigits(areaCode)) {
    fuzz::Require(at > 0 && AllDigits(std::string_view(*address).substr(0, at)),
                  "with a numeric area code the part before the domain is digits only");
  }
  return 0;
}
