// The child with its pipes on Windows: CreateProcessW with the program named
// directly, a UTF-16 command line the runtime splits back into the same
// words (no command interpreter ever reads it) and a UTF-16 environment
// block of its own.
// Anonymous pipes cannot be waited on together with a process, so Run feeds
// the input and collects the output in two threads while it waits for the
// child's end or a stop request.
#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>

#include "platform/stop_request.h"
#include "platform/win32/command_line.h"
#include "platform/win32/error.h"
#include "platform/win32/stop_event.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// An inheritable copy of this process's standard error for the child; none
// when there is none.
class InheritableError {
 public:
  InheritableError() {
    HANDLE original = ::GetStdHandle(STD_ERROR_HANDLE);
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy_, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      copy_ = nullptr;
    }
  }
  ~InheritableError() {
    if (copy_ != nullptr) ::CloseHandle(copy_);
  }
  InheritableError(const InheritableError&) = delete;
  InheritableError& operator=(const InheritableError&) = delete;
  HANDLE get() const { return copy_; }

 private:
  HANDLE copy_ = nullptr;
};

// A pipe whose child end is inherited and whose end for this process is
// not (a copy of ours in the child would keep the pipe open).
struct Pipe {
  HANDLE childEnd = nullptr;
  File ourEnd;
  explicit Pipe(bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw win32::LastError("cannot make a pipe");
    childEnd = childReads ? readEnd : writeEnd;
    HANDLE ours = childReads ? writeEnd : readEnd;
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    ourEnd = File::Own(reinterpret_cast<File::Native>(ours));
  }
  ~Pipe() {
    if (childEnd != nullptr) ::CloseHandle(childEnd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// "NAME=value" entries as the UTF-16 block CreateProcessW takes: each ended
// by a null character, the whole by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const std::string& entry : environment) {
    if (entry.empty()) continue;  // an empty entry would end the block early
    block += win32::Wide(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  return block + L'\0';
}

// A thread that runs one function; joined (or cut short) by its owner.
class Worker {
 public:
  explicit Worker(std::function<void()> work) : work_(std::move(work)) {
    thread_ = ::CreateThread(nullptr, 0, &Worker::Start, this, 0, nullptr);
    if (thread_ == nullptr) throw win32::LastError("cannot start a thread");
  }
  ~Worker() {
    Join();
    ::CloseHandle(thread_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Join() { ::WaitForSingleObject(thread_, INFINITE); }
  // Ends a read or write the thread is blocked in (one that a process we
  // did not start keeps open), until the thread is done.
  void CutShort() {
    while (::WaitForSingleObject(thread_, 50) == WAIT_TIMEOUT) ::CancelSynchronousIo(thread_);
  }

 private:
  static DWORD WINAPI Start(void* self) {
    static_cast<Worker*>(self)->work_();
    return 0;
  }
  std::function<void()> work_;
  HANDLE thread_ = nullptr;
};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
  Pipe input(true);
  Pipe output(false);
  InheritableError error;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.childEnd;
  startup.hStdOutput = output.childEnd;
  startup.hStdError = error.get();

  // Each word made UTF-8 on its own: one in the ANSI code page (a path from
  // an older settings file) must not make the others read so.
  std::vector<std::string> words;
  for (const std::string& arg : args) words.push_back(win32::Utf8(win32::Wide(arg)));
  std::wstring commandLine = win32::Wide(win32::CommandLine(words));
  std::wstring block = EnvironmentBlock(environment);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(win32::Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started)) {
    throw win32::LastError("cannot start " + program);
  }
  ::CloseHandle(started.hThread);
  pid_ = reinterpret_cast<std::intptr_t>(started.hProcess);
  toChild_ = std::move(input.ourEnd);
  fromChild_ = std::move(output.ourEnd);
}

ChildProcess::~ChildProcess() {
  toChild_.Close();
  fromChild_.Close();
  if (pid_ != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(pid_);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
  }
}

ChildProcess::Ending ChildProcess::Run(std::string_view input, const OutputSink& output, Deadline deadline) {
  Ending ending;
  {
    Worker writer([this, input] {
      try {
        toChild_.WriteAll(input);
      } catch (const std::system_error&) {
        // ERROR_NO_DATA or ERROR_BROKEN_PIPE: the child stopped reading; the
        // rest is dropped.
      }
      toChild_.Close();
    });
    Worker reader([this, &output] {
      char buffer[4096];
      try {
        while (std::size_t got = fromChild_.Read(buffer, sizeof buffer)) output(std::string_view(buffer, got));
      } catch (const std::exception&) {
        // A failed read ends the output as its end would (nothing may leave
        // this thread).
      }
    });
    ending = Reap(deadline, output);
    if (ending.how != Ending::How::kExited) {
      // The child is gone; whatever still holds its pipes must not hold us.
      // The reader first takes what the child wrote before its end.
      writer.CutShort();
      reader.CutShort();
    }
  }
  toChild_.Close();
  fromChild_.Close();
  return ending;
}

std::optional<int> ChildProcess::Run(std::string_view input, const OutputSink& output) {
  Ending ending = Run(input, output, kNoDeadline);
  if (ending.how != Ending::How::kExited) return std::nullopt;
  return ending.status;
}

// Waits for the child's end, a stop request or the deadline, whichever
// comes first.
ChildProcess::Ending ChildProcess::Reap(Deadline deadline, const OutputSink& output) {
  HANDLE process = reinterpret_cast<HANDLE>(pid_);
  HANDLE stop = win32::StopEvent();
  HANDLE waits[2] = {process, stop};
  DWORD which = WAIT_TIMEOUT;
  // In short turns: the reader thread's output may bring the deadline
  // forward (EndBy) while this waits.
  for (;;) {
    const Deadline now = Earliest(deadline);
    if (Passed(now)) break;
    constexpr long long kTurn = 100;
    const DWORD timeout =
        static_cast<DWORD>(now == kNoDeadline ? kTurn : std::min<long long>(TimeLeft(now).count(), kTurn));
    which = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeout);
    if (which != WAIT_TIMEOUT) break;
  }
  if (which == WAIT_OBJECT_0 + 1 || StopRequested()) return End(Ending::How::kStopped, output);
  if (which == WAIT_TIMEOUT) return End(Ending::How::kTimedOut, output);
  if (which != WAIT_OBJECT_0) {
    End(Ending::How::kExited, output);  // cannot wait for it: it must not outlive us either
    return {Ending::How::kExited, 255};
  }
  DWORD code = 255;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  pid_ = -1;
  return {Ending::How::kExited, static_cast<int>(code)};
}

// Ends the child at once (Windows has no request to end that a program
// without a console would see) and waits until it is gone, so no mailer
// outlives the gateway.
ChildProcess::Ending ChildProcess::End(Ending::How how, const OutputSink&) {
  if (pid_ != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(pid_);
    pid_ = -1;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
  }
  return {how, 0};
}

}  // namespace platform
