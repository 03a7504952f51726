// Fuzz target: the address-list parser. The input is a To, Cc, Bcc or From
// value; each address it yields becomes an SMTP command argument, so it must
// be a non-empty single line.
#include <string>

#include "fuzz/fuzz_support.h"
#include "mailer/address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  for (const std::string& address : mailer::ParseAddressList(fuzz::AsText(data, size))) {
    fuzz::Require(!address.empty(), "no address is empty");
    fuzz::Require(address.find_first_of("\r\n") == std::string::npos,
                  "no address holds a carriage return or a line feed");
  }
  return 0;
}
