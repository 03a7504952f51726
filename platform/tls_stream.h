// TLS over a connected socket: the handshake with its checks (chain, host
// name or address, or a pinned certificate), then the same ByteStream calls
// as the plain connection.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/byte_stream.h"
#include "platform/tcp_connection.h"

namespace platform {

struct TlsOptions {
  std::string serverName;   // as the user gave it: a host name (sent as SNI) or an address
  bool verify = true;       // check the chain against the trusted certificates and the name
  std::string caFile;       // PEM file of trusted certificates; empty: the system store
  std::string fingerprint;  // SHA-256 of the server certificate, upper-case hex; replaces the chain check
};

// Thrown when the server's certificate is not accepted; what() names the
// cause as the TLS library reports it.
struct CertificateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when the TLS library cannot be loaded (not installed, or not the
// version this build expects); what() names the library and the loader's
// reason. Nothing was sent over the socket by then.
struct TlsUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TlsStream : public ByteStream {
 public:
  // Runs the handshake on `socket`, all of it (checking the certificate
  // included) before `deadline`; the first one loads the TLS library. Throws TlsUnavailable when it cannot be
  // loaded, CertificateError for a refused certificate, TransportError when
  // the handshake fails otherwise, is cut short or times out.
  TlsStream(Socket socket, Deadline deadline, const TlsOptions& options);
  ~TlsStream() override;

  void Send(std::string_view data, Deadline deadline) override;
  bool Receive(std::string& into, Deadline deadline) override;
  // Sends the closing alert, best effort, and closes the socket.
  void Close() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  Socket socket_;
};

}  // namespace platform
