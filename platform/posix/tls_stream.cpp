// TLS through OpenSSL over a non-blocking socket: every wait of the
// handshake, of sending and of receiving is a poll with a deadline, so a
// stalled peer ends in a TransportError like a stalled plain connection.
// The library is loaded by the first TlsStream (openssl_loader.h).
#include "platform/tls_stream.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/host_name.h"
#include "platform/posix/openssl_loader.h"
#include "platform/posix/poll_wait.h"

namespace platform {

namespace {

bool IsAddress(const std::string& name) {
  // An IPv6 address holds a colon; an IPv4 address is digits and dots.
  if (name.find(':') != std::string::npos) return true;
  return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

// The most recent error the library queued, as it words it.
std::string LibraryError(const posix::OpenSsl& api, const char* fallback) {
  // Takes the last queued code and empties the queue, so a later call does not report an earlier
  // failure; an empty queue gives the fallback text.
  unsigned long code = api.ERR_peek_last_error();
  api.ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  api.ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A peer that hangs up without the closing alert: OpenSSL 3 reports that as
// an error of its own rather than as the end of the stream.
bool ClosedWithoutAlert(const posix::OpenSsl& api, int error) {
  return error == SSL_ERROR_SSL && ERR_GET_REASON(api.ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Uppercase hex of the SHA-256 digest, two characters per byte with no separators: 32 bytes give
// 64 characters, and a byte 0x3A gives "3A".
std::string HexDigest(const posix::OpenSsl& api, const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  api.X509_digest(certificate, api.EVP_sha256(), digest, &length);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// Owns the context and the connection; the destructor frees the connection before the context it
// was made from, and either may still be null when the constructor threw part way.
struct TlsStream::State {
  explicit State(const posix::OpenSsl& library) : api(library) {}
  const posix::OpenSsl& api;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl != nullptr) api.SSL_free(ssl);
    if (context != nullptr) api.SSL_CTX_free(context);
  }
};

TlsStream::TlsStream(Socket socket, Deadline deadline, const TlsOptions& options)
    : state_(std::make_unique<State>(posix::LoadOpenSsl())), socket_(std::move(socket)) {
  const posix::OpenSsl& api = state_->api;
  // Emptied first so LibraryError words only a failure of this setup.
  api.ERR_clear_error();
  state_->context = api.SSL_CTX_new(api.TLS_client_method());
  if (state_->context == nullptr) throw TransportError(LibraryError(api, "cannot set up TLS"));
  SSL_CTX* context = state_->context;
  api.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // A fingerprint replaces the chain and name checks whether verify is set or not; with neither,
  // the peer is not checked at all.
  const bool checkChain = options.verify && options.fingerprint.empty();
  if (checkChain) {
    // No caFile means the library's default trust locations; the file path is the wording used
    // when the library queued no error.
    int loaded = options.caFile.empty() ? api.SSL_CTX_set_default_verify_paths(context)
                                        : api.SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr);
    if (loaded != 1) {
      throw CertificateError("cannot load trusted certificates: " + LibraryError(api, options.caFile.c_str()));
    }
    api.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    api.SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }

  state_->ssl = api.SSL_new(context);
  SSL* ssl = state_->ssl;
  if (ssl == nullptr || api.SSL_set_fd(ssl, static_cast<int>(socket_.native())) != 1) {
    throw TransportError(LibraryError(api, "cannot set up TLS"));
  }
  const std::string name = Unbracketed(options.serverName);
  // SNI carries host names only, so an address literal is not sent.
  if (!IsAddress(name)) {
    api.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.c_str()));
  }
  if (checkChain) {
    X509_VERIFY_PARAM* param = api.SSL_get0_param(ssl);
    api.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The certificate must match this address or host name; partial wildcards such as "w*.example"
    // are refused.
    int named = IsAddress(name) ? api.X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                : api.X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    if (named != 1) throw CertificateError("cannot check the certificate against '" + name + "'");
  }

  const int fd = static_cast<int>(socket_.native());
  // Retries the handshake after each wait in the direction it asked for; every wait uses the same
  // deadline, so it bounds the whole handshake.
  for (;;) {
    int rc = api.SSL_connect(ssl);
    if (rc == 1) break;
    int error = api.SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_WANT_READ) {
      posix::WaitReady(fd, POLLIN, deadline, "complete the TLS handshake");
    } else if (error == SSL_ERROR_WANT_WRITE) {
      posix::WaitReady(fd, POLLOUT, deadline, "complete the TLS handshake");
    } else if (checkChain && api.SSL_get_verify_result(ssl) != X509_V_OK) {
      api.ERR_clear_error();
      throw CertificateError(std::string("certificate verify failed: ") +
                             api.X509_verify_cert_error_string(api.SSL_get_verify_result(ssl)));
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || ClosedWithoutAlert(api, error)) {
      api.ERR_clear_error();
      throw TransportError("the server closed the connection during the TLS handshake");
    } else {
      throw TransportError(LibraryError(api, "TLS handshake failed"));
    }
  }
  // The pin is compared as an exact string, so it must be given as HexDigest writes it; no server
  // certificate yields an empty string, which never matches.
  if (!options.fingerprint.empty()) {
    X509* certificate = api.SSL_get1_peer_certificate(ssl);
    std::string got = certificate != nullptr ? HexDigest(api, certificate) : std::string();
    api.X509_free(certificate);
    if (got != options.fingerprint) {
      throw CertificateError("certificate fingerprint mismatch: the server's is SHA-256 " + got);
    }
  }
}

TlsStream::~TlsStream() = default;

// Loops until every byte is written, dropping what each successful write took; a write that must
// read first waits for input, and any other error ends in TransportError.
void TlsStream::Send(std::string_view data, Deadline deadline) {
  const posix::OpenSsl& api = state_->api;
  if (!socket_.valid()) throw TransportError("connection closed");
  const int fd = static_cast<int>(socket_.native());
  while (!data.empty()) {
    std::size_t written = 0;
    int rc = api.SSL_write_ex(state_->ssl, data.data(), data.size(), &written);
    if (rc == 1) {
      data.remove_prefix(written);
      continue;
    }
    int error = api.SSL_get_error(state_->ssl, rc);
    if (error == SSL_ERROR_WANT_WRITE) {
      posix::WaitReady(fd, POLLOUT, deadline, "send");
    } else if (error == SSL_ERROR_WANT_READ) {
      posix::WaitReady(fd, POLLIN, deadline, "send");
    } else {
      throw TransportError(LibraryError(api, "connection closed"));
    }
  }
}

// Appends one chunk of at most 16384 bytes per call and returns true; false means the peer closed
// in one of the three ways checked, so callers loop until false.
bool TlsStream::Receive(std::string& into, Deadline deadline) {
  const posix::OpenSsl& api = state_->api;
  if (!socket_.valid()) throw TransportError("connection closed");
  const int fd = static_cast<int>(socket_.native());
  for (;;) {
    char chunk[16384];
    std::size_t got = 0;
    int rc = api.SSL_read_ex(state_->ssl, chunk, sizeof chunk, &got);
    if (rc == 1) {
      into.append(chunk, got);
      return true;
    }
    int error = api.SSL_get_error(state_->ssl, rc);
    if (error == SSL_ERROR_WANT_READ) {
      posix::WaitReady(fd, POLLIN, deadline, "read a reply");
    } else if (error == SSL_ERROR_WANT_WRITE) {
      posix::WaitReady(fd, POLLOUT, deadline, "read a reply");
    } else if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || ClosedWithoutAlert(api, error)) {
      api.ERR_clear_error();
      return false;  // the server closed, with or without its closing alert
    } else {
      throw TransportError(LibraryError(api, "TLS read failed"));
    }
  }
}

void TlsStream::Close() {
  const posix::OpenSsl& api = state_->api;
  // Sends the closing alert once without waiting for the peer's; the error queue is cleared
  // whatever that gave.
  if (socket_.valid() && state_->ssl != nullptr) api.SSL_shutdown(state_->ssl);  // one try, no wait
  api.ERR_clear_error();
  socket_.Close();
}

}  // namespace platform
