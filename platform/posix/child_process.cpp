#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "platform/posix/poll_wait.h"
#include "platform/posix/wakeup.h"
#include "platform/stop_request.h"

namespace platform {
namespace {

// How long an ended child has after SIGTERM before it gets SIGKILL.
constexpr std::chrono::milliseconds kEndGrace{2000};

int Fd(const File& file) { return static_cast<int>(file.native()); }

void MakeNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Waits until the self-pipe wakes (a stop request, a child that ended) or
// `timeout` passes (negative: no limit). Without the self-pipe a signal
// still cuts the wait short.
void WaitForWakeup(int timeoutMs) {
  int fd = posix::WakeupDescriptor();
  pollfd waiter{fd, POLLIN, 0};
  if (::poll(&waiter, fd >= 0 ? 1 : 0, timeoutMs) > 0) posix::DrainWakeups();
}

// What cuts a run short, if anything has: a stop request before the
// deadline.
std::optional<ChildProcess::Ending::How> Overtaken(Deadline deadline) {
  if (StopRequested()) return ChildProcess::Ending::How::kStopped;
  if (Passed(deadline)) return ChildProcess::Ending::How::kTimedOut;
  return std::nullopt;
}


// Reads what the child has written so far (the pipe does not block) and
// passes it on; closes the pipe at its end.
void PassOn(File& fromChild, const ChildProcess::OutputSink& output) {
  for (;;) {
    char buffer[4096];
    ssize_t n = ::read(Fd(fromChild), buffer, sizeof buffer);
    if (n > 0) {
      output(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) fromChild.Close();
    return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    throw std::system_error(error, std::generic_category(), "cannot make a pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

  // The child starts with SIGPIPE at its default, whatever this process set
  // (caught signals go back to their defaults by themselves).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = NullTerminated(args);
  std::vector<char*> envp = NullTerminated(environment);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = File::Own(in[1]);
  fromChild_ = File::Own(out[0]);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);
  pid_ = pid;
  // Writing and reading take turns in one poll loop, so neither pipe can
  // fill up while the other is waited on.
  MakeNonBlocking(Fd(toChild_));
  MakeNonBlocking(Fd(fromChild_));
}

ChildProcess::~ChildProcess() {
  toChild_.Close();
  fromChild_.Close();
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ChildProcess::Ending ChildProcess::Run(std::string_view input, const OutputSink& output, Deadline deadline) {
  if (input.empty()) toChild_.Close();
  while (toChild_.valid() || fromChild_.valid()) {
    // Looked at afresh each turn: the output may have brought it forward.
    const Deadline now = Earliest(deadline);
    if (std::optional<Ending::How> cut = Overtaken(now)) return End(*cut, output);
    pollfd fds[3];
    nfds_t count = 0;
    if (toChild_.valid()) fds[count++] = {Fd(toChild_), POLLOUT, 0};
    if (fromChild_.valid()) fds[count++] = {Fd(fromChild_), POLLIN, 0};
    if (posix::WakeupDescriptor() >= 0) fds[count++] = {posix::WakeupDescriptor(), POLLIN, 0};
    int ready = ::poll(fds, count, posix::PollTimeout(now));
    if (ready < 0) {
      if (errno == EINTR) continue;  // look at the stop flag again
      toChild_.Close();              // cannot wait on the pipes: only the child's end is left
      fromChild_.Close();
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == posix::WakeupDescriptor()) {
        posix::DrainWakeups();
      } else if (toChild_.valid() && fds[i].fd == Fd(toChild_)) {
        ssize_t n = ::write(fds[i].fd, input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        // EPIPE: the child stopped reading; the rest is dropped.
        if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) toChild_.Close();
      } else if (fromChild_.valid() && fds[i].fd == Fd(fromChild_)) {
        PassOn(fromChild_, output);
      }
    }
  }
  return Reap(deadline, output);
}

std::optional<int> ChildProcess::Run(std::string_view input, const OutputSink& output) {
  Ending ending = Run(input, output, kNoDeadline);
  if (ending.how != Ending::How::kExited) return std::nullopt;
  return ending.status;
}

// Waits for the child's end; SIGCHLD wakes the wait, so a stop request that
// comes meanwhile is never slept through.
ChildProcess::Ending ChildProcess::Reap(Deadline deadline, const OutputSink& output) {
  const bool woken = posix::WakeupDescriptor() >= 0;
  for (;;) {
    const Deadline now = Earliest(deadline);
    if (std::optional<Ending::How> cut = Overtaken(now)) return End(*cut, output);
    int status = 0;
    const bool blocking = !woken && now == kNoDeadline;
    pid_t reaped = ::waitpid(static_cast<pid_t>(pid_), &status, blocking ? 0 : WNOHANG);
    if (reaped == static_cast<pid_t>(pid_)) {
      pid_ = -1;
      return {Ending::How::kExited, StatusCode(status)};
    }
    if (reaped < 0 && errno != EINTR) {
      pid_ = -1;
      return {Ending::How::kExited, 255};
    }
    if (reaped == 0) {
      // Without the self-pipe nothing wakes the wait when the child ends:
      // look again now and then.
      int timeout = posix::PollTimeout(now);
      WaitForWakeup(woken ? timeout : (timeout < 0 ? 50 : std::min(timeout, 50)));
    }
  }
}

// Ends the child: SIGTERM, a short grace, then SIGKILL; reaped either way,
// so no mailer outlives the gateway. What it writes meanwhile (a line it
// prints as it goes) still reaches `output`.
ChildProcess::Ending ChildProcess::End(Ending::How how, const OutputSink& output) {
  toChild_.Close();
  if (pid_ > 0) {
    const pid_t pid = static_cast<pid_t>(pid_);
    pid_ = -1;
    ::kill(pid, SIGTERM);
    const Deadline giveUp = DeadlineAfter(kEndGrace);
    int status = 0;
    bool reaped = false;
    while (!reaped && !Passed(giveUp)) {
      if (fromChild_.valid()) PassOn(fromChild_, output);
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      reaped = got == pid || (got < 0 && errno != EINTR);
      if (reaped) break;
      int wait = static_cast<int>(std::min<long long>(TimeLeft(giveUp).count(), 50));
      if (fromChild_.valid()) {
        pollfd fd{Fd(fromChild_), POLLIN, 0};
        ::poll(&fd, 1, wait);
      } else {
        WaitForWakeup(wait);
      }
    }
    if (!reaped) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (fromChild_.valid()) PassOn(fromChild_, output);
  fromChild_.Close();
  return {how, 0};
}

}  // namespace platform
