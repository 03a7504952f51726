// The server setting as a name to resolve: an IPv6 address may come in
// brackets, as in URLs; the brackets are not part of the address.
#pragma once

#include <string>

namespace platform {

inline std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace platform
