#include "platform/posix/openssl_loader.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "platform/tls_stream.h"

namespace platform::posix {
namespace {

// The sonames of OpenSSL 3, whose headers this build is checked against.
constexpr const char* kLibSsl = "libssl.so.3";
constexpr const char* kLibCrypto = "libcrypto.so.3";

struct Unloader {
  void operator()(void* library) const { dlclose(library); }
};
using Library = std::unique_ptr<void, Unloader>;

[[noreturn]] void Unavailable(const char* library) {
  const char* reason = dlerror();
  throw TlsUnavailable(std::string("cannot load ") + library + ": " + (reason != nullptr ? reason : "no reason given"));
}

Library Open(const char* name) {
  Library library(dlopen(name, RTLD_NOW | RTLD_LOCAL));
  if (!library) Unavailable(name);
  return library;
}

template <typename Function>
void Resolve(const Library& library, const char* libraryName, const char* name, Function& into) {
  void* address = dlsym(library.get(), name);
  if (address == nullptr) Unavailable(libraryName);
  into = reinterpret_cast<Function>(address);
}

OpenSsl Load() {
  Library ssl = Open(kLibSsl);
  Library crypto = Open(kLibCrypto);
  OpenSsl api;
#define VELOMAR_RESOLVE_SSL(name) Resolve(ssl, kLibSsl, #name, api.name);
#define VELOMAR_RESOLVE_CRYPTO(name) Resolve(crypto, kLibCrypto, #name, api.name);
  VELOMAR_LIBSSL_FUNCTIONS(VELOMAR_RESOLVE_SSL)
  VELOMAR_LIBCRYPTO_FUNCTIONS(VELOMAR_RESOLVE_CRYPTO)
#undef VELOMAR_RESOLVE_SSL
#undef VELOMAR_RESOLVE_CRYPTO
  // Never unloaded: OpenSSL frees its state at exit by itself, from its own
  // code, which must still be there then.
  ssl.release();
  crypto.release();
  return api;
}

}  // namespace

const OpenSsl& LoadOpenSsl() {
  static const OpenSsl api = Load();
  return api;
}

}  // namespace platform::posix
