// Chain, name and pin checks of the server's certificate through CryptoAPI.
// The TLS layer runs with manual validation, so that the rules are the same
// as on POSIX systems: wildcards only as a whole leftmost label, addresses
// matched against address entries, CAFile as the only trust when given.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "platform/win32/certificate_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <bcrypt.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/tls_stream.h"
#include "platform/win32/crypt32.h"
#include "platform/win32/error.h"
#include "platform/win32/security_status.h"

namespace platform::win32 {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Certificate names are ASCII (A-labels); anything else cannot match a
// host name given on the command line, so it is kept as '?'.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The last error of a certificate call, by its name.
std::string LastStatus() { return StatusName(static_cast<long>(::GetLastError())); }

struct StoreCloser {
  void operator()(void* store) const { Crypt32().CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { Crypt32().CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

struct EngineFreer {
  void operator()(void* engine) const { Crypt32().CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(engine)); }
};
using Engine = std::unique_ptr<void, EngineFreer>;

Store MemoryStore() {
  return Store(Crypt32().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

// The certificates of a PEM file, in a store of their own.
Store LoadCaFile(const std::string& path) {
  auto refuse = [&](const std::string& why) {
    return CertificateError("cannot load trusted certificates: " + path + ": " + why);
  };
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!file) throw refuse("cannot open the file");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Store store = MemoryStore();
  if (!store) throw refuse(LastStatus());
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    std::string block = text.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!Crypt32().CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (Crypt32().CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                               reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
        Crypt32().CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++added;
    }
  }
  if (added == 0) throw refuse("no certificate in it");
  return store;
}

bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  PCCERT_CONTEXT found =
      Crypt32().CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (found == nullptr) return false;
  Crypt32().CertFreeCertificateContext(found);
  return true;
}

bool SelfIssued(PCCERT_CONTEXT certificate) {
  return Crypt32().CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                      &certificate->pCertInfo->Issuer) != FALSE;
}

// A chain engine that trusts only `roots` where the system has exclusive
// roots; null (the default engine) where it has not, and the caller then
// checks that the chain ends at one of them.
Engine ExclusiveEngine(HCERTSTORE roots, DWORD timeoutMs) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = roots;
  config.dwUrlRetrievalTimeout = timeoutMs;
  HCERTCHAINENGINE engine = nullptr;
  if (!Crypt32().CertCreateCertificateChainEngine(&config, &engine)) return Engine(nullptr);
  return Engine(engine);
}

Chain BuildChain(PCCERT_CONTEXT certificate, HCERTCHAINENGINE engine, HCERTSTORE extra, DWORD timeoutMs) {
  static const char* kServerAuth[] = {szOID_PKIX_KP_SERVER_AUTH};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(kServerAuth);
  para.dwUrlRetrievalTimeout = timeoutMs;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (!Crypt32().CertGetCertificateChain(engine, certificate, nullptr, extra, &para, 0, nullptr, &chain)) {
    throw CertificateError("certificate verify failed: the chain cannot be built: " + LastStatus());
  }
  return Chain(chain);
}

// Whether the certificate's validity has ended (rather than not yet begun).
bool Expired(PCCERT_CONTEXT certificate) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ::CompareFileTime(&certificate->pCertInfo->NotAfter, &now) < 0;
}

// The status of a chain that ends at a trusted root, without the root's
// verdict on its own signature: the root is trusted for being in CAFile or
// in the system's store, not for signing itself, and the POSIX build does
// not check that signature either. The system may be unable to (a root
// that signs itself with RSA-PSS or SHA-224, under Wine) while it checks
// the signatures the root made below it.
DWORD StatusWithoutRootSelfSignature(const CERT_SIMPLE_CHAIN& simple) {
  DWORD below = 0;
  for (DWORD i = 0; i + 1 < simple.cElement; ++i) below |= simple.rgpElement[i]->TrustStatus.dwErrorStatus;
  DWORD status = simple.TrustStatus.dwErrorStatus;
  if ((below & CERT_TRUST_IS_NOT_SIGNATURE_VALID) == 0) {
    status &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_SIGNATURE_VALID);
  }
  return status;
}

// What is wrong with the chain, in the words of the POSIX build, in the
// order it checks: the issuer, the purpose, the name, then the signatures
// and the dates. Empty when nothing is.
std::string ChainFault(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE caStore, const std::string& host,
                       PCCERT_CONTEXT leaf) {
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  const CERT_CHAIN_ELEMENT& last = *simple.rgpElement[simple.cElement - 1];
  DWORD status = simple.TrustStatus.dwErrorStatus;
  const bool endsAtRoot = SelfIssued(last.pCertContext) && (status & CERT_TRUST_IS_PARTIAL_CHAIN) == 0;
  const bool trusted = caStore != nullptr
                           ? endsAtRoot && InStore(caStore, last.pCertContext)
                           : endsAtRoot && (status & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
  if (!trusted) {
    if (!endsAtRoot) return "unable to get local issuer certificate";
    if (caStore != nullptr && simple.cElement > 1 && !InStore(caStore, last.pCertContext) &&
        (status & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0) {
      return "unable to get local issuer certificate";  // a system root, not one of CAFile's
    }
    return simple.cElement == 1 ? "self-signed certificate" : "self-signed certificate in certificate chain";
  }
  status = StatusWithoutRootSelfSignature(simple);
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  std::string mismatch = NameMismatch(NamesOf(leaf), host);
  if (!mismatch.empty()) return mismatch;
  if (status & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) return "certificate signature failure";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    for (DWORD i = 0; i < simple.cElement; ++i) {
      const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
      if (element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) {
        return Expired(element.pCertContext) ? "certificate has expired" : "certificate is not yet valid";
      }
    }
    return "certificate has expired";
  }
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  static constexpr struct {
    DWORD bit;
    const char* words;
  } kWorded[] = {
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, "certificate rejected"},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "invalid CA certificate"},
      {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "unhandled critical extension"},
      {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "permitted subtree violation"},
      {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "excluded subtree violation"},
  };
  for (const auto& worded : kWorded) {
    if (status & worded.bit) return worded.words;
  }
  // Revocation is not asked for (nor on POSIX systems); what remains would
  // be a fault of the chain that has no words above.
  const DWORD ignored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                        CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED;
  if ((status & ~ignored) != 0) return "the chain is not valid: " + TrustStatusNames(status & ~ignored);
  return {};
}

}  // namespace

const Crypt32Calls& Crypt32() {
  static const Crypt32Calls* calls = []() -> const Crypt32Calls* {
    wchar_t directory[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    HMODULE module = ::LoadLibraryW((std::wstring(directory, length) + L"\\crypt32.dll").c_str());
    if (module == nullptr) return nullptr;
    static Crypt32Calls loaded;
#define VELOMAR_CRYPT32_LOAD(name)                                                                 \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(reinterpret_cast<void*>(::GetProcAddress(module, #name))); \
  if (loaded.name == nullptr) return nullptr;
    VELOMAR_CRYPT32_CALLS(VELOMAR_CRYPT32_LOAD)
#undef VELOMAR_CRYPT32_LOAD
    return &loaded;
  }();
  if (calls == nullptr) {
    throw CertificateError("crypt32.dll (the system's certificate calls) cannot be loaded: " +
                           Message(::GetLastError()));
  }
  return *calls;
}

CertificateNames NamesOf(PCCERT_CONTEXT certificate) {
  CertificateNames names;
  const CERT_INFO& info = *certificate->pCertInfo;
  PCERT_EXTENSION extension = Crypt32().CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  if (extension != nullptr) {
    CERT_ALT_NAME_INFO* alt = nullptr;
    DWORD size = 0;
    if (Crypt32().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                              extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alt, &size)) {
      for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = alt->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
          names.dnsNames.push_back(Narrow(entry.pwszDNSName));
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
          names.addresses.emplace_back(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData);
        }
      }
      ::LocalFree(alt);
    }
  }
  if (names.dnsNames.empty()) {
    wchar_t common[256];
    DWORD length = Crypt32().CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0,
                                        const_cast<char*>(szOID_COMMON_NAME), common, 256);
    if (length > 1) names.dnsNames.push_back(Narrow(common));
  }
  return names;
}

bool DnsNameMatches(std::string_view pattern, std::string_view host) {
  if (pattern.empty() || host.empty()) return false;
  if (pattern.find('*') == std::string_view::npos) return SameText(pattern, host);
  // Only "*." then at least two labels, with no other wildcard.
  if (pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.') return false;
  std::string_view rest = pattern.substr(2);
  if (rest.find('*') != std::string_view::npos || rest.find('.') == std::string_view::npos) return false;
  if (rest.front() == '.' || rest.back() == '.') return false;
  std::size_t dot = host.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  return SameText(host.substr(dot + 1), rest);
}

std::string AddressBytes(const std::string& text) {
  unsigned char bytes[16];
  if (text.find(':') != std::string::npos) {
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
    return {};
  }
  // Only the dotted quad: inet_pton takes no shorter forms, as on POSIX.
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
  return {};
}

std::string NameMismatch(const CertificateNames& names, const std::string& host) {
  std::string address = AddressBytes(host);
  if (!address.empty()) {
    for (const std::string& entry : names.addresses) {
      if (entry == address) return {};
    }
    return "IP address mismatch";
  }
  for (const std::string& pattern : names.dnsNames) {
    if (DnsNameMatches(pattern, host)) return {};
  }
  return "hostname mismatch";
}

std::string Sha256Hex(PCCERT_CONTEXT certificate) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  bool done = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  done = done && BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  done = done && BCRYPT_SUCCESS(::BCryptHashData(hash, certificate->pbCertEncoded, certificate->cbCertEncoded, 0));
  done = done && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

void VerifyServer(PCCERT_CONTEXT certificate, const std::string& host, const std::string& caFile,
                  Deadline deadline) {
  // What is left of the handshake's time, at least a millisecond: the
  // engine reads 0 as its own default.
  const DWORD timeoutMs = static_cast<DWORD>(std::clamp<long long>(TimeLeft(deadline).count(), 1, 0x7FFFFFFF));
  Store caStore;
  Store extra;
  Engine engine(nullptr);
  if (!caFile.empty()) {
    caStore = LoadCaFile(caFile);
    engine = ExclusiveEngine(caStore.get(), timeoutMs);
    // The server's own certificates and CAFile's, for the chain to reach
    // them even where the engine cannot trust them alone.
    extra.reset(Crypt32().CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) throw CertificateError("certificate verify failed: " + LastStatus());
    Crypt32().CertAddStoreToCollection(extra.get(), certificate->hCertStore, 0, 0);
    Crypt32().CertAddStoreToCollection(extra.get(), caStore.get(), 0, 0);
  }
  Chain chain = BuildChain(certificate, static_cast<HCERTCHAINENGINE>(engine.get()),
                           extra ? extra.get() : certificate->hCertStore, timeoutMs);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    throw CertificateError("certificate verify failed: unable to get local issuer certificate");
  }
  std::string fault = ChainFault(*chain, caStore.get(), host, certificate);
  if (!fault.empty()) throw CertificateError("certificate verify failed: " + fault);
}

}  // namespace platform::win32
