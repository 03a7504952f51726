// OpenSSL's functions, found at run time. velomar does not link the
// libraries: a run that never encrypts never loads them, and loading and
// relocating them costs more than a plain run needs in all.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform::posix {

// The functions tls_stream.cpp calls, by the library that holds them. The
// headers' macros it needs are calls of these (SSL_CTX_set_min_proto_version
// is SSL_CTX_ctrl, SSL_set_tlsext_host_name is SSL_ctrl).
#define VELOMAR_LIBSSL_FUNCTIONS(X)                                                                      \
  X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_load_verify_locations) X(SSL_CTX_set_verify) X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_ctrl)  \
  X(SSL_get0_param) X(SSL_connect) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_get1_peer_certificate) \
  X(SSL_write_ex) X(SSL_read_ex) X(SSL_shutdown)
#define VELOMAR_LIBCRYPTO_FUNCTIONS(X)                                                                  \
  X(ERR_peek_last_error) X(ERR_clear_error) X(ERR_error_string_n) X(X509_VERIFY_PARAM_set_hostflags)    \
  X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set1_host) X(X509_verify_cert_error_string)      \
  X(X509_digest) X(X509_free) X(EVP_sha256)

// One pointer per function, each of the type of the library's own
// declaration, so the headers still check every call.
struct OpenSsl {
#define VELOMAR_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
  VELOMAR_LIBSSL_FUNCTIONS(VELOMAR_OPENSSL_POINTER)
  VELOMAR_LIBCRYPTO_FUNCTIONS(VELOMAR_OPENSSL_POINTER)
#undef VELOMAR_OPENSSL_POINTER
};

// Loads libssl.so.3 and libcrypto.so.3 and resolves every function on the
// first call; later calls return the same table, and the libraries stay
// loaded for the rest of the run. Throws TlsUnavailable naming the library
// and the loader's reason when one cannot be loaded or lacks a function;
// the next call then tries again.
const OpenSsl& LoadOpenSsl();

}  // namespace platform::posix
