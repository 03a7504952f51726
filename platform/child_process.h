// A child program started without a command interpreter, with a pipe to its
// standard input and one from its standard output; it inherits standard
// error and gets exactly the environment it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

class ChildProcess {
 public:
  // Receives what the child writes on its standard output, as it comes.
  using OutputSink = std::function<void(std::string_view)>;

  // Starts `program` with `args` (args[0] is the program's name as it sees
  // it; every word arrives unchanged) and `environment` ("NAME=value"
  // entries). Throws std::system_error when a pipe or the process cannot be
  // made (on Windows also for a file that is no program); where the system
  // finds that out only in the child, the child ends with status 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment);
  // Closes the pipes and waits, if Run has not.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes `input` to the child's standard input and closes it (a child
  // that stops reading early gets no more), passing everything the child
  // writes on its standard output to `output` meanwhile, and waits for the
  // child to end. The result is the exit code, or 128 + the signal number
  // for a child that a signal ended (Windows: the exit code as the system
  // has it, a crash's exception code included); nothing when a stop was
  // requested (stop_request.h) first: the child is then ended and reaped
  // before Run returns.
  std::optional<int> Run(std::string_view input, const OutputSink& output);

 private:
  std::optional<int> Reap();
  void End();

  std::intptr_t pid_ = -1;  // the system's process handle, as a plain integer
  File toChild_;
  File fromChild_;
};

}  // namespace platform
