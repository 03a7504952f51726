// Win32 only: the status codes of the system's TLS (SSPI, SChannel) and
// certificate calls (CryptoAPI) as a person reads them. The system has no
// text for most of them (Wine has none at all), and a bare number tells a
// reader nothing.
#pragma once

#include <string>

namespace platform::win32 {

// The constant's name and the code: "SEC_E_INTERNAL_ERROR (0x80090304)".
// For a code this table does not hold: the system's text, if it has one,
// and the code ("status 0x8009FFFF" when it has none).
std::string StatusName(long status);

// What the POSIX build says for the same case ("certificate has expired",
// "hostname mismatch", "unsupported protocol"); empty when it has no words
// of its own for it.
std::string StatusWords(long status);

// Whether `status` refuses the server's certificate (expired, unknown
// issuer, name mismatch, bad signature, revoked, wrong purpose): then it is
// reported as "certificate verify failed: " and the words.
bool RefusesCertificate(long status);

// StatusWords, or when there are none StatusName.
std::string StatusText(long status);

// The names of the CERT_TRUST_* error bits set in `bits`, joined by ", ",
// then the bits as one code: "CERT_TRUST_IS_CYCLIC (0x00000080)".
std::string TrustStatusNames(unsigned long bits);

}  // namespace platform::win32
