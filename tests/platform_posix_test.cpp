// The platform layer's POSIX promises that need POSIX means to be shown:
// standard streams closed in a forked child. The Windows side of the same
// promise is in platform_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

// In a child process started with some standard streams closed: after the
// guard a new pipe lands above them, the closed ones hold the null device
// and the open ones are left as they were. The child's exit code is the
// number of the first check that failed.
int GuardedChild(bool closeInput, bool closeOutput, bool closeError) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct stat inputBefore {};
    ::fstat(0, &inputBefore);
    if (closeInput) ::close(0);
    if (closeOutput) ::close(1);
    if (closeError) ::close(2);
    platform::ClosedStreams closed = platform::GuardStandardStreams();
    if (closed.input != closeInput || closed.output != closeOutput || closed.error != closeError) ::_exit(1);
    int ends[2];
    if (::pipe(ends) != 0 || ends[0] < 3 || ends[1] < 3) ::_exit(2);
    struct stat null {};
    ::stat("/dev/null", &null);
    for (int fd = 0; fd < 3; ++fd) {
      struct stat now {};
      if (::fstat(fd, &now) != 0) ::_exit(3);
      bool wasClosed = fd == 0 ? closeInput : fd == 1 ? closeOutput : closeError;
      if (wasClosed && now.st_rdev != null.st_rdev) ::_exit(4);
    }
    struct stat inputAfter {};
    ::fstat(0, &inputAfter);
    if (!closeInput && inputAfter.st_ino != inputBefore.st_ino) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Process, GuardStandardStreamsFillsClosedOnesWithTheNullDevice) {
  EXPECT_EQ(GuardedChild(true, true, true), 0);
  EXPECT_EQ(GuardedChild(false, true, false), 0);
  EXPECT_EQ(GuardedChild(false, false, false), 0);
}

}  // namespace
