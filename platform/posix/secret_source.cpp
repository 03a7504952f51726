// Secrets from a private file or from a command's output, on POSIX systems.
#include "platform/secret_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/posix/poll_wait.h"
#include "platform/secret_line.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace platform {
namespace {

// What is kept of the command's standard error, for the operator.
constexpr std::size_t kErrorMax = 4 * 1024;

enum class Got { kBytes, kNothingYet, kEnd };

Got Outcome(ssize_t got) {
  if (got > 0) return Got::kBytes;
  return got < 0 && errno == EAGAIN ? Got::kNothingYet : Got::kEnd;
}

// Reads what `fd` has now straight into the free part of `into` (`used`
// bytes are taken); once it is full, more is read and wiped: a password is
// a line, the rest is noise.
Got ReadInto(int fd, std::span<char> into, std::size_t& used) {
  char overflow[256];
  bool full = used >= into.size();
  char* to = full ? overflow : into.data() + used;
  std::size_t room = full ? sizeof overflow : into.size() - used;
  ssize_t got;
  while ((got = ::read(fd, to, room)) < 0 && errno == EINTR) {
  }
  if (got > 0 && !full) used += static_cast<std::size_t>(got);
  WipeBytes(overflow, sizeof overflow);
  return Outcome(got);
}

// Reads what `fd` has now into `into` (up to `max` bytes kept; `into` has
// that capacity already). For text that is no secret.
Got ReadSome(int fd, std::string& into, std::size_t max) {
  char chunk[1024];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    std::size_t keep = std::min(static_cast<std::size_t>(got), max - std::min(max, into.size()));
    into.append(chunk, keep);
  }
  return Outcome(got);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read, write;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw SecretError(std::string("cannot make a pipe: ") + std::strerror(errno));
    read.Reset(ends[0]);
    write.Reset(ends[1]);
  }
};

// While the command runs, the signals that stop velomar (and the command's
// end) only wake the wait below, so velomar can end the command first.
// Signals velomar ignores stay ignored.
int wakeWrite = -1;
volatile std::sig_atomic_t stopSignal = 0;

void OnSignal(int signal) {
  int saved = errno;
  if (signal != SIGCHLD) stopSignal = signal;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, "!", 1);
  errno = saved;
}

class SignalWatch {
 public:
  SignalWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw SecretError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    wake_.Reset(ends[0]);
    wakeWrite_.Reset(ends[1]);
    wakeWrite = ends[1];
    stopSignal = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      ::sigaction(kSignals[i], nullptr, &old_[i]);
      if (old_[i].sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = kSignals[i] == SIGCHLD ? SA_NOCLDSTOP | SA_RESTART : SA_RESTART;
      ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~SignalWatch() {
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    wakeWrite = -1;
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int descriptor() const { return wake_.get(); }
  void Drain() {
    char bytes[64];
    while (::read(wake_.get(), bytes, sizeof bytes) > 0) {
    }
  }
  // A stop that came while the command ran, passed on now that it is ended.
  void PassOnStop(int signal = stopSignal) {
    if (signal == 0) return;
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    ::raise(signal);
  }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
  static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction old_[kCount] {};
  Descriptor wake_, wakeWrite_;
};

// A command that asks on the terminal (read </dev/tty, pinentry) runs in a
// process group of its own, so velomar can end it with all it started; when
// velomar holds the terminal, the command's group is given the terminal for
// its run (a background group would be stopped as it reads), and velomar
// takes it back, with the terminal's modes as they were, afterwards.
class TerminalLoan {
 public:
  explicit TerminalLoan(pid_t group) {
    tty_.Reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty_.get() < 0 || ::tcgetpgrp(tty_.get()) != ::getpgrp()) return;
    haveModes_ = ::tcgetattr(tty_.get(), &modes_) == 0;
    lent_ = ::tcsetpgrp(tty_.get(), group) == 0;
    // The command may have read before it had the terminal, and stopped.
    if (lent_) ::kill(-group, SIGCONT);
  }
  ~TerminalLoan() {
    if (!lent_) return;
    // velomar is in the background now: taking the terminal back must not
    // stop it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    ::tcsetpgrp(tty_.get(), ::getpgrp());
    if (haveModes_) ::tcsetattr(tty_.get(), TCSADRAIN, &modes_);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  TerminalLoan(const TerminalLoan&) = delete;
  TerminalLoan& operator=(const TerminalLoan&) = delete;
  bool lent() const { return lent_; }

 private:
  Descriptor tty_;
  bool lent_ = false;
  bool haveModes_ = false;
  struct termios modes_ {};
};

pid_t Spawn(const std::string& command, int output, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The message is velomar's standard input: the command must not read it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults, none;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGTTIN, SIGTTOU}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw SecretError(std::string("cannot run PasswordCommand: ") + std::strerror(rc));
  return pid;
}

// True once the command's shell has ended; it is left unreaped, so its
// process group id cannot be given to another process meanwhile.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The command and everything it started. SIGTERM first, so a program that
// changed the terminal can put it back.
void EndGroup(pid_t pid, int wakeDescriptor, bool gently) {
  ::kill(-pid, SIGTERM);
  if (gently) {
    const Deadline grace = DeadlineAfter(std::chrono::seconds(1));
    while (!Ended(pid) && !Passed(grace)) {
      pollfd waiter{wakeDescriptor, POLLIN, 0};
      ::poll(&waiter, 1, 50);
    }
  }
  ::kill(-pid, SIGKILL);
}

#ifdef __linux__
// While the command runs, velomar is the subreaper of all it starts: what
// leaves the command's process group (setsid) and loses its parent comes
// back to velomar instead of init, so it can still be found and ended.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  bool zombie;
};

// Every process below `root`, from /proc.
std::vector<ProcessEntry> Descendants(pid_t root) {
  std::vector<ProcessEntry> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string fields;
      std::getline(stat, fields);
      // "pid (name) state parent ...": the name may hold anything, ')' too.
      std::size_t close = fields.rfind(')');
      if (close == std::string::npos || close + 4 >= fields.size()) continue;
      all.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(std::strtol(fields.c_str() + close + 4, nullptr, 10)),
                     fields[close + 2] == 'Z'});
    }
    ::closedir(proc);
  }
  std::vector<ProcessEntry> below;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    for (const ProcessEntry& process : all) {
      if (process.parent != parent) continue;
      below.push_back(process);
      parents.push_back(process.pid);
    }
  }
  return below;
}

// Ends and reaps every process below this one: all of them were started by
// the command (velomar starts no other). Each one killed hands its own
// children to velomar, the subreaper, so this goes on until none is left.
void EndDescendants() {
  const pid_t self = ::getpid();
  for (int round = 0; round < 500; ++round) {
    std::vector<ProcessEntry> below = Descendants(self);
    if (below.empty()) return;
    for (const ProcessEntry& process : below) {
      if (!process.zombie) ::kill(process.pid, SIGKILL);
    }
    for (const ProcessEntry& process : below) {
      if (process.parent == self) ::waitpid(process.pid, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#else
struct Subreaper {};
// Without a subreaper, what left the command's process group is out of reach.
void EndDescendants() {}
#endif

}  // namespace

void GuardSecretMemory() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
  // Also closes /proc/PID/mem and ptrace to the user's other processes.
  ::prctl(PR_SET_DUMPABLE, 0);
#endif
}

std::size_t ReadSecretFile(const std::string& path, std::span<char> into) {
  // O_NONBLOCK: a FIFO in its place must not hold the run; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw SecretError("cannot open password file " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw SecretError("password file " + path + " is not a regular file");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw SecretError("password file " + path + " may be read or written by others (chmod 600 it)");
  }
  // Another user's file could be changed under velomar by that user.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    throw SecretError("password file " + path + " belongs to another user (user id " + std::to_string(info.st_uid) +
                      ")");
  }
  std::size_t used = 0;
  while (ReadInto(fd.get(), into, used) == Got::kBytes) {
  }
  return KeepPasswordLine(into, used, "password file " + path, "holds");
}

std::size_t ReadSecretCommand(const std::string& command, Deadline deadline, std::span<char> into,
                              std::string& errorOutput) {
  errorOutput.clear();
  errorOutput.reserve(kErrorMax);
  Pipe output, errors;
  SignalWatch watch;
  Subreaper subreaper;
  pid_t pid = Spawn(command, output.write.get(), errors.write.get());
  output.write.Close();
  errors.write.Close();
  std::size_t used = 0;
  bool timedOut = false;
  bool terminalLent = false;
  {
    TerminalLoan loan(pid);
    terminalLent = loan.lent();
    bool outputOpen = true, errorsOpen = true;
    while (!Ended(pid) && stopSignal == 0) {
      if (Passed(deadline)) {
        timedOut = true;
        break;
      }
      pollfd waiters[] = {{watch.descriptor(), POLLIN, 0},
                          {outputOpen ? output.read.get() : -1, POLLIN, 0},
                          {errorsOpen ? errors.read.get() : -1, POLLIN, 0}};
      if (::poll(waiters, 3, posix::PollTimeout(deadline)) < 0 && errno != EINTR) break;
      if (waiters[0].revents != 0) watch.Drain();
      if (waiters[1].revents != 0) outputOpen = ReadInto(output.read.get(), into, used) != Got::kEnd;
      if (waiters[2].revents != 0) errorsOpen = ReadSome(errors.read.get(), errorOutput, kErrorMax) != Got::kEnd;
    }
    bool ended = Ended(pid);
    EndGroup(pid, watch.descriptor(), /*gently=*/!ended);
  }
  int status = Reap(pid);
  // What the command wrote before it ended; a child it left behind may hold
  // the pipes open, so only what is there now.
  ::fcntl(output.read.get(), F_SETFL, O_NONBLOCK);
  while (ReadInto(output.read.get(), into, used) == Got::kBytes) {
  }
  ::fcntl(errors.read.get(), F_SETFL, O_NONBLOCK);
  while (ReadSome(errors.read.get(), errorOutput, kErrorMax) == Got::kBytes) {
  }
  if (stopSignal != 0 || timedOut) {
    WipeBytes(into.data(), std::min(used, into.size()));
    // Overrun or stopped: nothing it started may go on, wherever it went.
    EndDescendants();
    watch.PassOnStop();
    throw SecretDeadlinePassed();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    WipeBytes(into.data(), std::min(used, into.size()));
    // Ctrl-C typed while the command held the terminal reached only the
    // command; it was meant for the run.
    if (terminalLent && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) watch.PassOnStop(SIGINT);
    throw SecretError("PasswordCommand failed (status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
  }
  return KeepPasswordLine(into, std::min(used, into.size()), "PasswordCommand", "wrote");
}

}  // namespace platform
