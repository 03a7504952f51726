// POSIX only: a poll bounded by a deadline, for every wait that polls.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/byte_stream.h"

namespace platform::posix {

// A poll's timeout until `deadline`: -1 for none, at most an hour a turn
// (the caller polls again while the deadline has not passed).
inline int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  return static_cast<int>(std::min<long long>(TimeLeft(deadline).count(), 60 * 60 * 1000));
}

// Waits until `fd` is ready for `events`; throws TransportError naming
// `what` when `deadline` passes first.
inline void WaitReady(int fd, short events, Deadline deadline, const char* what) {
  for (;;) {
    pollfd waiter{fd, events, 0};
    int ready = ::poll(&waiter, 1, PollTimeout(deadline));
    if (ready > 0) return;
    if (ready == 0 && Passed(deadline)) throw TransportError(std::string("timed out waiting to ") + what);
    if (ready < 0 && errno != EINTR) throw TransportError(std::strerror(errno));
  }
}

}  // namespace platform::posix
