// A child program started without a command interpreter, with a pipe to its
// standard input and one from its standard output; it inherits standard
// error and gets exactly the environment it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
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

  // How a run ended.
  struct Ending {
    enum class How {
      kExited,    // the child ended by itself; `status` holds its status
      kStopped,   // a stop was requested (stop_request.h): the child was ended
      kTimedOut,  // the deadline passed: the child was ended
    };
    How how = How::kExited;
    int status = 0;  // kExited: the exit code, or 128 + the signal number
                     // for a child that a signal ended (Windows: the exit
                     // code as the system has it, a crash's exception code
                     // included)
  };

  // Writes `input` to the child's standard input and closes it (a child
  // that stops reading early gets no more), passing everything the child
  // writes on its standard output to `output` meanwhile, and waits for the
  // child to end, at most until `deadline`. A child that a stop request or
  // the deadline overtakes is ended the same way (POSIX: SIGTERM, and
  // SIGKILL when it has not gone after a short grace; Windows: at once) and
  // reaped before Run returns; what it wrote up to then has reached
  // `output`.
  Ending Run(std::string_view input, const OutputSink& output, Deadline deadline);

  // The same without a deadline: the exit status, or nothing when a stop
  // was requested first.
  std::optional<int> Run(std::string_view input, const OutputSink& output);

  // Brings the running Run's deadline forward to `deadline` when that is
  // earlier; its ending is then kTimedOut as for its own. Meant for
  // `output`, which may learn from what the child says that it need not
  // wait for the rest (it may be called from another thread).
  void EndBy(Deadline deadline);

 private:
  // The earlier of `deadline` and what EndBy asked for.
  Deadline Earliest(Deadline deadline) const;

  Ending Reap(Deadline deadline, const OutputSink& output);
  Ending End(Ending::How how, const OutputSink& output);

  std::intptr_t pid_ = -1;  // the system's process handle, as a plain integer
  std::atomic<Deadline::rep> endBy_{kNoDeadline.time_since_epoch().count()};
  File toChild_;
  File fromChild_;
};

}  // namespace platform
