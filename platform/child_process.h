// A child program started without a command interpreter, with a pipe to its
// standard input; it inherits standard output, standard error and the
// environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

class ChildProcess {
 public:
  // Starts `program` with `args` (args[0] is the program's name as it sees
  // it; every word arrives unchanged). Throws std::system_error when the pipe
  // or the process cannot be made (on Windows also for a file that is no
  // program); where the system finds that out only in the child, the child
  // ends with status 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  // Closes the pipe and waits, if the owner has not.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to the child's standard input; false once the child has stopped
  // reading (the rest is discarded).
  bool Write(std::string_view data);
  // Closes the pipe and waits for the child. The result is the exit code, or
  // 128 + the signal number for a child that a signal ended.
  int CloseAndWait();

 private:
  std::intptr_t pid_ = -1;  // the system's process handle, as a plain integer
  File pipe_;
  int status_ = -1;
};

}  // namespace platform
