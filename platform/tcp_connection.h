// A TCP connection with a deadline on every wait: connect, send, receive. It is the plain ByteStream; its socket can be handed on to
// an encrypting layer once the dialogue asks for it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/byte_stream.h"

namespace platform {

// Thrown when the name cannot be resolved.
struct ResolveError : std::runtime_error {
  explicit ResolveError(const std::string& what, bool notFound = false)
      : std::runtime_error(what), notFound(notFound) {}
  bool notFound;  // the name service says there is no such name
};

// Why an address did not take the connection, the same on every system.
enum class ConnectCause { kRefused, kNoRoute, kTimedOut, kOther };

// Thrown when no resolved address accepts the connection in time.
struct ConnectError : std::runtime_error {
  explicit ConnectError(const std::string& what, std::string address = {}, ConnectCause cause = ConnectCause::kOther)
      : std::runtime_error(what), address(std::move(address)), cause(cause) {}
  std::string address;  // the last address tried, numeric; empty when none was
  ConnectCause cause;   // why that address failed
};

// A connected socket, closed with its owner.
class Socket {
 public:
  using Native = std::intptr_t;
  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : native_(other.native_) { other.native_ = kNone; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.native_;
      other.native_ = kNone;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return native_ != kNone; }
  Native native() const { return native_; }
  void Close();

 private:
  static constexpr Native kNone = -1;
  Native native_ = kNone;
};

class TcpConnection : public ByteStream {
 public:
  // `host` is a dotted IPv4 address, an IPv6 address (bare or in brackets) or
  // a name to resolve; its addresses are tried in order, all of them
  // together until `deadline`: each gets an even share of the time left, so
  // one that never answers leaves time for the next.
  TcpConnection(const std::string& host, unsigned short port, Deadline deadline);
  // Takes over a socket that is already connected (tests and fuzzing feed
  // replies through a socket pair this way).
  explicit TcpConnection(Socket connected);

  // Sends all of `data` (one send call when the kernel takes it whole).
  void Send(std::string_view data, Deadline deadline) override;
  bool Receive(std::string& into, Deadline deadline) override;
  void Close() override { socket_.Close(); }
  // Gives up the socket, for a layer that takes over the connection.
  Socket Release() { return std::move(socket_); }

 private:
  Socket socket_;
};

}  // namespace platform
