// A TCP connection with a deadline on every wait: connect, send, buffered line
// reading, close. TLS can later be layered behind the same calls.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Thrown when the name cannot be resolved.
struct ResolveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown when no resolved address accepts the connection in time.
struct ConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown when a connected peer goes away, a send fails or a wait times out.
struct TransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TcpConnection {
 public:
  // `host` is a dotted IPv4 address, an IPv6 address (bare or in brackets) or
  // a name for getaddrinfo; every address is tried in order.
  TcpConnection(const std::string& host, unsigned short port, std::chrono::seconds timeout);
  // Takes over a socket that is already connected (tests and fuzzing feed
  // replies through a socketpair this way).
  TcpConnection(int connectedFd, std::chrono::seconds timeout);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Sends all of `data` (one send call when the kernel takes it whole).
  void Send(std::string_view data);
  // Reads one line, its line feed included; false at end of stream with
  // nothing read. A line longer than `maxLength` throws TransportError.
  bool ReadLine(std::string& line, std::size_t maxLength);
  void Close();
  bool open() const { return fd_ >= 0; }

 private:
  void WaitFor(short events, const char* what);
  int fd_ = -1;
  std::chrono::seconds timeout_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace platform
