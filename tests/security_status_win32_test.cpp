// The TLS and certificate statuses of the Windows build as velomar prints
// them: by name and code, never as a bare number, and in the POSIX build's
// words where it has words for the same case. Wine's system has no text for
// any of them, so the system's message cannot stand in.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "platform/win32/security_status.h"

namespace {

using platform::win32::RefusesCertificate;
using platform::win32::StatusName;
using platform::win32::StatusText;
using platform::win32::TrustStatusNames;

TEST(SecurityStatus, NamedOrInThePosixBuildsWords) {
  struct Case {
    long status;
    const char* text;
    bool refusesCertificate;
  } cases[] = {
      {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR (0x80090304)", false},
      {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE (0x80090326)", false},
      {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH (0x80090331)", false},
      {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE (0x80090330)", false},
      {NTE_BAD_ALGID, "NTE_BAD_ALGID (0x80090008)", false},
      {CRYPT_E_NOT_FOUND, "CRYPT_E_NOT_FOUND (0x80092004)", false},
      // no common TLS version
      {SEC_E_UNSUPPORTED_FUNCTION, "unsupported protocol", false},
      // expired
      {SEC_E_CERT_EXPIRED, "certificate has expired", true},
      {CERT_E_EXPIRED, "certificate has expired", true},
      // unknown issuer
      {SEC_E_UNTRUSTED_ROOT, "unable to get local issuer certificate", true},
      {CERT_E_CHAINING, "unable to get local issuer certificate", true},
      // name mismatch
      {SEC_E_WRONG_PRINCIPAL, "hostname mismatch", true},
      {CERT_E_CN_NO_MATCH, "hostname mismatch", true},
      // bad signature
      {TRUST_E_CERT_SIGNATURE, "certificate signature failure", true},
      // revoked
      {CRYPT_E_REVOKED, "certificate revoked", true},
      {CERT_E_REVOKED, "certificate revoked", true},
      {CERT_E_WRONG_USAGE, "unsupported certificate purpose", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StatusText(c.status), c.text);
    EXPECT_EQ(RefusesCertificate(c.status), c.refusesCertificate);
  }
}

// A code the table does not know still shows in hex, with the system's text
// when it has some; its decimal form (what the system's fallback gave)
// never shows.
TEST(SecurityStatus, UnknownCodesInHex) {
  struct Case {
    unsigned long code;
    const char* hex;
    const char* decimal;
  } cases[] = {
      {0x8009FFFF, "0x8009FFFF", "2148139007"},
      {ERROR_ACCESS_DENIED, "(0x00000005)", " 5"},
  };
  for (const Case& c : cases) {
    std::string text = StatusName(static_cast<long>(c.code));
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.hex), std::string::npos);
    EXPECT_EQ(text.find(c.decimal), std::string::npos);
  }
}

TEST(SecurityStatus, ChainBitsByName) {
  EXPECT_EQ(TrustStatusNames(CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN),
            "CERT_TRUST_IS_CYCLIC, CERT_TRUST_IS_PARTIAL_CHAIN (0x00010080)");
  EXPECT_EQ(TrustStatusNames(CERT_TRUST_INVALID_EXTENSION | 0x40000000),
            "CERT_TRUST_INVALID_EXTENSION, other bits 0x40000000 (0x40000100)");
}

}  // namespace
