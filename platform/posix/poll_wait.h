// POSIX only: waiting for a socket with a deadline, shared by the plain and
// the encrypted connection.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/byte_stream.h"

namespace platform::posix {

// Waits until `fd` is ready for `events`; throws TransportError naming
// `what` when `deadline` passes first.
inline void WaitReady(int fd, short events, Deadline deadline, const char* what) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiter{fd, events, 0};
    int ready = ::poll(&waiter, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return;
    if (ready == 0) throw TransportError(std::string("timed out waiting to ") + what);
    if (errno != EINTR) throw TransportError(std::strerror(errno));
  }
}

}  // namespace platform::posix
