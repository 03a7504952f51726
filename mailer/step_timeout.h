// Timeout, the one bound velomar puts on waiting. It bounds each step of a
// run on its own: connecting (every address of the server together), the
// TLS handshake with its certificate check, each reply, each send (a
// command's write, or one hand-off of the message, at most 256 KiB), and
// the PasswordCommand. A step asks for its deadline as it starts, and every
// wait in it asks that deadline; this is the only place a deadline is made
// from Timeout.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace mailer {

class StepTimeout {
 public:
  explicit StepTimeout(std::chrono::seconds limit) : limit_(limit) {}

  // The deadline of a step that starts now.
  platform::Deadline Start() const { return platform::DeadlineAfter(limit_); }
  // The same for a step not worth the whole Timeout: at most `cap`.
  platform::Deadline Start(std::chrono::seconds cap) const { return platform::DeadlineAfter(std::min(cap, limit_)); }
  // Timeout as set, for the words that name it.
  std::chrono::seconds limit() const { return limit_; }

 private:
  std::chrono::seconds limit_;
};

}  // namespace mailer
