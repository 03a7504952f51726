// The child with a pipe on Windows: CreateProcess with the program named
// directly and a command line the runtime splits back into the same words;
// no command interpreter ever reads it.
#include "platform/child_process.h"

#include <windows.h>

#include <system_error>

#include "platform/win32/command_line.h"
#include "platform/win32/error.h"

namespace platform {

namespace {

// An inheritable copy of one of this process's standard handles, for the
// child; none when the handle is missing.
class InheritableCopy {
 public:
  explicit InheritableCopy(DWORD which) {
    HANDLE original = ::GetStdHandle(which);
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy_, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      copy_ = nullptr;
    }
  }
  ~InheritableCopy() {
    if (copy_ != nullptr) ::CloseHandle(copy_);
  }
  InheritableCopy(const InheritableCopy&) = delete;
  InheritableCopy& operator=(const InheritableCopy&) = delete;
  HANDLE get() const { return copy_; }

 private:
  HANDLE copy_ = nullptr;
};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw win32::LastError("cannot make a pipe");
  // Only the child's end is inherited; ours must not keep the pipe open in it.
  ::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  File ourEnd = File::Own(reinterpret_cast<File::Native>(writeEnd));

  InheritableCopy output(STD_OUTPUT_HANDLE);
  InheritableCopy error(STD_ERROR_HANDLE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();

  std::string commandLine = win32::CommandLine(args);
  PROCESS_INFORMATION started{};
  BOOL ok = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &started);
  DWORD failure = ok ? 0 : ::GetLastError();
  ::CloseHandle(readEnd);
  if (!ok) throw win32::Error(failure, "cannot start " + program);
  ::CloseHandle(started.hThread);
  pid_ = reinterpret_cast<std::intptr_t>(started.hProcess);
  pipe_ = std::move(ourEnd);
}

ChildProcess::~ChildProcess() { CloseAndWait(); }

bool ChildProcess::Write(std::string_view data) {
  if (!pipe_.valid()) return false;
  try {
    pipe_.WriteAll(data);
    return true;
  } catch (const std::system_error&) {
    return false;  // ERROR_NO_DATA or ERROR_BROKEN_PIPE: the child stopped reading
  }
}

int ChildProcess::CloseAndWait() {
  pipe_.Close();
  if (pid_ != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(pid_);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 255;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    pid_ = -1;
    status_ = static_cast<int>(code);
  }
  return status_;
}

}  // namespace platform
