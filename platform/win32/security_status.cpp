/*
 * Turns Windows security statuses (SSPI and SChannel results, certificate and chain checks, the
 * cryptographic providers under them) into text for messages. One table, kStatuses, gives each
 * known code its constant's spelling, the POSIX build's words when there are any, and whether it
 * refuses a certificate. Find looks a code up in it, and StatusName, StatusWords,
 * RefusesCertificate and StatusText all read through Find. StatusText gives the words first, so
 * that messages read as the POSIX build's do, and falls back to the name with its hex code.
 * TrustStatusNames spells out a chain's trust error bits from a second table, kTrustBits.
 */
#include "platform/win32/security_status.h"

#include <windows.h>
#include <wincrypt.h>
#include <winerror.h>

#include <cstdio>
#include <string_view>

#include "platform/win32/error.h"

namespace platform::win32 {
namespace {

// Only kCertificate rows make RefusesCertificate true; every other row is kOther.
enum class Kind { kOther, kCertificate };

// One known status: its code as unsigned, the constant's spelling, words or "", and its kind.
struct Row {
  unsigned long code;
  const char* name;
  const char* words;  // the POSIX build's, or empty
  Kind kind;
};

// The name is the constant's own spelling, so the table cannot drift from
// the system's headers.
#define NAMED(status) {static_cast<unsigned long>(status), #status, "", Kind::kOther}
// Unlike NAMED, which always gives empty words and kOther, WORDED takes the kind from its caller,
// so every certificate row here also has words.
#define WORDED(status, words, kind) {static_cast<unsigned long>(status), #status, words, kind}

// Each status a TLS connection or a certificate check can end with. The
// words are the ones OpenSSL gives for the same case.
constexpr Row kStatuses[] = {
    // SSPI and SChannel.
    NAMED(SEC_E_INSUFFICIENT_MEMORY),
    NAMED(SEC_E_INVALID_HANDLE),
    WORDED(SEC_E_UNSUPPORTED_FUNCTION, "unsupported protocol", Kind::kOther),
    NAMED(SEC_E_TARGET_UNKNOWN),
    NAMED(SEC_E_INTERNAL_ERROR),
    NAMED(SEC_E_SECPKG_NOT_FOUND),
    NAMED(SEC_E_NOT_OWNER),
    NAMED(SEC_E_CANNOT_INSTALL),
    NAMED(SEC_E_INVALID_TOKEN),
    NAMED(SEC_E_CANNOT_PACK),
    NAMED(SEC_E_QOP_NOT_SUPPORTED),
    NAMED(SEC_E_NO_IMPERSONATION),
    NAMED(SEC_E_LOGON_DENIED),
    NAMED(SEC_E_UNKNOWN_CREDENTIALS),
    NAMED(SEC_E_NO_CREDENTIALS),
    NAMED(SEC_E_MESSAGE_ALTERED),
    NAMED(SEC_E_OUT_OF_SEQUENCE),
    NAMED(SEC_E_NO_AUTHENTICATING_AUTHORITY),
    NAMED(SEC_E_BAD_PKGID),
    NAMED(SEC_E_CONTEXT_EXPIRED),
    NAMED(SEC_E_INCOMPLETE_MESSAGE),
    NAMED(SEC_E_INCOMPLETE_CREDENTIALS),
    NAMED(SEC_E_BUFFER_TOO_SMALL),
    WORDED(SEC_E_WRONG_PRINCIPAL, "hostname mismatch", Kind::kCertificate),
    NAMED(SEC_E_TIME_SKEW),
    WORDED(SEC_E_UNTRUSTED_ROOT, "unable to get local issuer certificate", Kind::kCertificate),
    NAMED(SEC_E_ILLEGAL_MESSAGE),
    NAMED(SEC_E_CERT_UNKNOWN),
    WORDED(SEC_E_CERT_EXPIRED, "certificate has expired", Kind::kCertificate),
    NAMED(SEC_E_ENCRYPT_FAILURE),
    NAMED(SEC_E_DECRYPT_FAILURE),
    NAMED(SEC_E_ALGORITHM_MISMATCH),
    NAMED(SEC_E_SECURITY_QOS_FAILED),
    NAMED(SEC_E_UNFINISHED_CONTEXT_DELETED),
    NAMED(SEC_E_CRYPTO_SYSTEM_INVALID),
    NAMED(SEC_E_SHUTDOWN_IN_PROGRESS),
    WORDED(SEC_E_CERT_WRONG_USAGE, "unsupported certificate purpose", Kind::kCertificate),
    WORDED(SEC_E_ISSUING_CA_UNTRUSTED, "unable to get local issuer certificate", Kind::kCertificate),
    NAMED(SEC_E_REVOCATION_OFFLINE_C),
    NAMED(SEC_E_INVALID_PARAMETER),
    NAMED(SEC_E_NO_CONTEXT),
    NAMED(SEC_E_MUTUAL_AUTH_FAILED),
    NAMED(SEC_E_APPLICATION_PROTOCOL_MISMATCH),
    NAMED(SEC_E_INSUFFICIENT_BUFFERS),
    NAMED(SEC_E_STRONG_CRYPTO_NOT_SUPPORTED),
    NAMED(SEC_I_CONTINUE_NEEDED),
    NAMED(SEC_I_CONTEXT_EXPIRED),
    NAMED(SEC_I_INCOMPLETE_CREDENTIALS),
    NAMED(SEC_I_RENEGOTIATE),
    // Certificates and their chains.
    WORDED(CERT_E_EXPIRED, "certificate has expired", Kind::kCertificate),
    NAMED(CERT_E_VALIDITYPERIODNESTING),
    NAMED(CERT_E_ROLE),
    WORDED(CERT_E_PATHLENCONST, "path length constraint exceeded", Kind::kCertificate),
    WORDED(CERT_E_CRITICAL, "unhandled critical extension", Kind::kCertificate),
    WORDED(CERT_E_PURPOSE, "unsupported certificate purpose", Kind::kCertificate),
    NAMED(CERT_E_ISSUERCHAINING),
    NAMED(CERT_E_MALFORMED),
    WORDED(CERT_E_UNTRUSTEDROOT, "unable to get local issuer certificate", Kind::kCertificate),
    WORDED(CERT_E_CHAINING, "unable to get local issuer certificate", Kind::kCertificate),
    NAMED(TRUST_E_FAIL),
    WORDED(CERT_E_REVOKED, "certificate revoked", Kind::kCertificate),
    NAMED(CERT_E_UNTRUSTEDTESTROOT),
    NAMED(CERT_E_REVOCATION_FAILURE),
    WORDED(CERT_E_CN_NO_MATCH, "hostname mismatch", Kind::kCertificate),
    WORDED(CERT_E_WRONG_USAGE, "unsupported certificate purpose", Kind::kCertificate),
    WORDED(TRUST_E_EXPLICIT_DISTRUST, "certificate rejected", Kind::kCertificate),
    WORDED(CERT_E_UNTRUSTEDCA, "unable to get local issuer certificate", Kind::kCertificate),
    NAMED(CERT_E_INVALID_POLICY),
    NAMED(CERT_E_INVALID_NAME),
    NAMED(TRUST_E_NOSIGNATURE),
    WORDED(TRUST_E_CERT_SIGNATURE, "certificate signature failure", Kind::kCertificate),
    NAMED(TRUST_E_BAD_DIGEST),
    WORDED(CRYPT_E_REVOKED, "certificate revoked", Kind::kCertificate),
    NAMED(CRYPT_E_NO_REVOCATION_CHECK),
    NAMED(CRYPT_E_REVOCATION_OFFLINE),
    NAMED(CRYPT_E_NOT_FOUND),
    NAMED(CRYPT_E_EXISTS),
    NAMED(CRYPT_E_ASN1_BADTAG),
    NAMED(CRYPT_E_ASN1_CORRUPT),
    NAMED(CRYPT_E_ASN1_EOD),
    // The cryptographic providers under both.
    NAMED(NTE_BAD_KEY),
    NAMED(NTE_BAD_DATA),
    NAMED(NTE_BAD_SIGNATURE),
    NAMED(NTE_BAD_ALGID),
    NAMED(NTE_NO_MEMORY),
    NAMED(NTE_BAD_KEYSET),
    NAMED(NTE_NOT_SUPPORTED),
    NAMED(E_INVALIDARG),
    NAMED(E_OUTOFMEMORY),
    NAMED(E_NOTIMPL),
};

#undef NAMED
#undef WORDED

// One trust error bit and its constant's spelling, for TrustStatusNames.
struct Bit {
  unsigned long bit;
  const char* name;
};

#define BIT(name) {static_cast<unsigned long>(name), #name}
// The bits are tested one at a time, so a chain status holding several of them gets a name for
// each, in this table's order.
constexpr Bit kTrustBits[] = {
    BIT(CERT_TRUST_IS_NOT_TIME_VALID),
    BIT(CERT_TRUST_IS_NOT_TIME_NESTED),
    BIT(CERT_TRUST_IS_REVOKED),
    BIT(CERT_TRUST_IS_NOT_SIGNATURE_VALID),
    BIT(CERT_TRUST_IS_NOT_VALID_FOR_USAGE),
    BIT(CERT_TRUST_IS_UNTRUSTED_ROOT),
    BIT(CERT_TRUST_REVOCATION_STATUS_UNKNOWN),
    BIT(CERT_TRUST_IS_CYCLIC),
    BIT(CERT_TRUST_INVALID_EXTENSION),
    BIT(CERT_TRUST_INVALID_POLICY_CONSTRAINTS),
    BIT(CERT_TRUST_INVALID_BASIC_CONSTRAINTS),
    BIT(CERT_TRUST_INVALID_NAME_CONSTRAINTS),
    BIT(CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT),
    BIT(CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT),
    BIT(CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT),
    BIT(CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT),
    BIT(CERT_TRUST_IS_PARTIAL_CHAIN),
    BIT(CERT_TRUST_CTL_IS_NOT_TIME_VALID),
    BIT(CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID),
    BIT(CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE),
    BIT(CERT_TRUST_HAS_WEAK_SIGNATURE),
    BIT(CERT_TRUST_IS_OFFLINE_REVOCATION),
    BIT(CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY),
    BIT(CERT_TRUST_IS_EXPLICIT_DISTRUST),
    BIT(CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT),
};
#undef BIT

// A linear scan; should two rows share a code, the first one found wins. The status is compared as
// unsigned long, so a negative HRESULT matches the unsigned constant with the same bits.
const Row* Find(long status) {
  for (const Row& row : kStatuses) {
    if (row.code == static_cast<unsigned long>(status)) return &row;
  }
  // Unknown codes give null, which each caller below treats as no row: no words and no certificate
  // refusal.
  return nullptr;
}

// Always eight hex digits, zero-padded; for example, 255 gives "0x000000FF".
std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

}  // namespace

std::string StatusName(long status) {
  const unsigned long code = static_cast<unsigned long>(status);
  // A known code reads as its constant's name with the hex code after it, in parentheses.
  if (const Row* row = Find(status)) return std::string(row->name) + " (" + Hex(code) + ")";
  // The system's text, unless it has none and Message falls back to the
  // number in decimal.
  std::string text = Message(code);
  // When Message had no text and only gave its decimal fallback, the number is shown once, in hex:
  // an unknown 255 becomes "status 0x000000FF" rather than "system error 255 (0x000000FF)".
  if (text == "system error " + std::to_string(code)) return "status " + Hex(code);
  return text + " (" + Hex(code) + ")";
}

// Empty both for unknown codes and for rows made with NAMED, so an empty result does not tell
// these apart.
std::string StatusWords(long status) {
  const Row* row = Find(status);
  return row != nullptr ? row->words : "";
}

// False for unknown codes, so a status missing from the table never counts as refusing a
// certificate.
bool RefusesCertificate(long status) {
  const Row* row = Find(status);
  return row != nullptr && row->kind == Kind::kCertificate;
}

// The words when the row has them, otherwise StatusName's form, so the result is never empty.
std::string StatusText(long status) {
  std::string words = StatusWords(status);
  return words.empty() ? StatusName(status) : words;
}

// Joins the names of the set bits with ", " and clears each named bit from `unnamed`; what remains
// is reported as "other bits" in hex, and the whole value follows in parentheses. With bits 0
// nothing is named and the result is just " (0x00000000)", with its leading space.
std::string TrustStatusNames(unsigned long bits) {
  std::string names;
  unsigned long unnamed = bits;
  for (const Bit& bit : kTrustBits) {
    if ((bits & bit.bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += bit.name;
    unnamed &= ~bit.bit;
  }
  // The separator goes in only when a name came before, so a value holding only unknown bits
  // starts with "other bits".
  if (unnamed != 0) names += std::string(names.empty() ? "" : ", ") + "other bits " + Hex(unnamed);
  return names + " (" + Hex(bits) + ")";
}

}  // namespace platform::win32
