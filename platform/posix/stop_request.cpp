// Stop requests and child endings on POSIX: async-signal-safe handlers that
// set a flag and write to a self-pipe.
#include "platform/stop_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/wakeup.h"

namespace platform {
namespace {

volatile std::sig_atomic_t stopRequested = 0;
int wakeRead = -1;
int wakeWrite = -1;

void Wake() {
  int saved = errno;
  if (wakeWrite >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, "!", 1);  // a full pipe wakes anyway
  }
  errno = saved;
}

void OnStop(int) {
  stopRequested = 1;
  Wake();
}

void OnChildEnded(int) { Wake(); }

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void WatchForStopRequests() {
  if (wakeRead >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = ends[0];
    wakeWrite = ends[1];
  }
  // No SA_RESTART: a write or wait blocked when the web server gives up
  // returns at once instead of going on.
  Install(SIGTERM, OnStop, 0);
  Install(SIGHUP, OnStop, 0);
  // A child's end only has to wake a poll; other calls simply go on.
  Install(SIGCHLD, OnChildEnded, SA_RESTART | SA_NOCLDSTOP);
}

bool StopRequested() { return stopRequested != 0; }

namespace posix {

int WakeupDescriptor() { return wakeRead; }

void DrainWakeups() {
  char bytes[64];
  while (wakeRead >= 0 && ::read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace posix
}  // namespace platform
