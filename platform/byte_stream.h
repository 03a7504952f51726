// The SMTP session's only view of the wire: bytes out, bytes in with a
// deadline. A plain TCP connection is one implementation; an encrypted one
// sits behind the same calls, so the dialogue never knows which it talks to.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

// Thrown when the peer goes away, a send fails or a wait times out.
struct TransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends all of `data`, waiting until `deadline` for the peer to take it.
  // Throws TransportError, also when the deadline passes.
  virtual void Send(std::string_view data, Deadline deadline) = 0;
  // Appends whatever has arrived to `into`, waiting until `deadline` for at
  // least one byte. False at the end of the stream. Throws TransportError,
  // also when the deadline passes.
  virtual bool Receive(std::string& into, Deadline deadline) = 0;
  virtual void Close() = 0;
};

}  // namespace platform
