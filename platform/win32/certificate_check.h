// Win32 only: the checks of the server's certificate that velomar makes
// itself, since the TLS layer runs with manual validation: the chain to a
// trusted root (the system's store, or only the CAFile's certificates), the
// host name or address, and the SHA-256 pin. The refusal texts are the ones
// the POSIX build gives, so one setting reads the same on both systems.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform::win32 {

// The names a certificate is valid for: its DNS and IP address entries of
// the subject alternative name, or, when it has no DNS entry, the common
// name of its subject (as the POSIX build's check falls back to it).
struct CertificateNames {
  std::vector<std::string> dnsNames;   // ASCII, as written in the certificate
  std::vector<std::string> addresses;  // 4 or 16 raw bytes each
};

CertificateNames NamesOf(PCCERT_CONTEXT certificate);

// Whether `pattern`, a DNS name of a certificate, covers `host`. A wildcard
// is only a whole leftmost label ("*.example.org"), stands for exactly one
// label, and never covers a top-level name ("*.org") or an address; case
// does not count.
bool DnsNameMatches(std::string_view pattern, std::string_view host);

// `host` (a name, or an IPv4 or IPv6 address without brackets) against the
// names: an address only against the address entries, byte for byte; a
// name only against the DNS names. Empty when they match; otherwise the
// cause as the refusal line gives it ("hostname mismatch", "IP address
// mismatch").
std::string NameMismatch(const CertificateNames& names, const std::string& host);

// 4 or 16 bytes for an IPv4 or IPv6 address, empty for anything else.
std::string AddressBytes(const std::string& text);

// Upper-case hex of the SHA-256 of the certificate's DER bytes.
std::string Sha256Hex(PCCERT_CONTEXT certificate);

// The chain from `certificate` (with the certificates the server sent,
// in its store) to a trusted root: the system's roots, or with `caFile`
// only the certificates in that PEM file. Network fetches while building it
// end by `deadline`. Then its validity for a TLS server, and the name.
// Throws CertificateError with the cause.
void VerifyServer(PCCERT_CONTEXT certificate, const std::string& host, const std::string& caFile,
                  Deadline deadline);

}  // namespace platform::win32
