// What both systems' ChildProcess share: the deadline a run's output may
// bring forward.
#include "platform/child_process.h"

#include <algorithm>

namespace platform {

void ChildProcess::EndBy(Deadline deadline) {
  const Deadline::rep wanted = deadline.time_since_epoch().count();
  Deadline::rep current = endBy_.load();
  while (wanted < current && !endBy_.compare_exchange_weak(current, wanted)) {
  }
}

Deadline ChildProcess::Earliest(Deadline deadline) const {
  return std::min(deadline, Deadline(Deadline::duration(endBy_.load())));
}

}  // namespace platform
