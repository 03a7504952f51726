// Win32 only: the certificate calls of crypt32.dll, loaded by the first
// certificate check rather than at every start (a plain run needs none).
#pragma once

#include <windows.h>
#include <wincrypt.h>

namespace platform::win32 {

#define VELOMAR_CRYPT32_CALLS(X)                                                                          \
  X(CertOpenStore) X(CertCloseStore) X(CryptStringToBinaryA) X(CertAddEncodedCertificateToStore)          \
  X(CertFindCertificateInStore) X(CertFreeCertificateContext) X(CertCompareCertificateName)               \
  X(CertCreateCertificateChainEngine) X(CertFreeCertificateChainEngine) X(CertGetCertificateChain)         \
  X(CertFreeCertificateChain) X(CertAddStoreToCollection) X(CertFindExtension) X(CryptDecodeObjectEx)      \
  X(CertGetNameStringW)

struct Crypt32Calls {
#define VELOMAR_CRYPT32_MEMBER(name) decltype(&::name) name = nullptr;
  VELOMAR_CRYPT32_CALLS(VELOMAR_CRYPT32_MEMBER)
#undef VELOMAR_CRYPT32_MEMBER
};

// The calls; throws CertificateError when crypt32.dll cannot be loaded.
const Crypt32Calls& Crypt32();

}  // namespace platform::win32
