// Secrets from a private file or from a command's output, on Windows. The
// file must be readable by nobody but this account, SYSTEM and
// Administrators (its access list is read, as the POSIX build reads the
// mode bits). The command runs through cmd.exe in a job object, so that
// ending it at the time limit or at a stop request ends what it started too.
#include "platform/secret_source.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <utility>
#include <thread>

#include "platform/secret_line.h"
#include "platform/win32/error.h"
#include "platform/win32/file_access.h"
#include "platform/win32/stop_event.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr std::size_t kMostKept = 64 * 1024;

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset() {
    if (value != nullptr) ::CloseHandle(value);
    value = nullptr;
  }
};

// Reads `from` to its end straight into `into`; once it is full, more is
// read and wiped. Returns how much of `into` it filled.
std::size_t ReadAllInto(HANDLE from, std::span<char> into) {
  char overflow[256];
  std::size_t used = 0;
  DWORD got = 0;
  for (;;) {
    bool full = used >= into.size();
    char* to = full ? overflow : into.data() + used;
    DWORD room = static_cast<DWORD>(full ? sizeof overflow : std::min<std::size_t>(into.size() - used, 1 << 20));
    if (!::ReadFile(from, to, room, &got, nullptr) || got == 0) break;
    if (!full) used += got;
  }
  WipeBytes(overflow, sizeof overflow);
  return used;
}

// Reads `from` to its end into `into` (at most kMostKept bytes kept). For
// text that is no secret.
void ReadAll(HANDLE from, std::string& into) {
  char chunk[1024];
  DWORD got = 0;
  while (::ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (into.size() < kMostKept) into.append(chunk, got);
  }
}

// An anonymous pipe whose child end is inherited and whose end for this
// process is not.
struct Pipe {
  Handle read;
  Handle write;
  Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read.value, &write.value, &inherit, 0)) {
      throw SecretError("cannot run PasswordCommand: " + win32::Message(::GetLastError()));
    }
    ::SetHandleInformation(read.value, HANDLE_FLAG_INHERIT, 0);
  }
};

std::wstring CommandInterpreter() {
  wchar_t directory[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"cmd.exe";
  return std::wstring(directory, length) + L"\\cmd.exe";
}

}  // namespace

// Windows writes no core dump of its own accord (error reports hold none
// unless an administrator sets local dumps up), and other accounts cannot
// read a process's memory: nothing to change.
void GuardSecretMemory() {}

std::size_t ReadSecretFile(const std::string& path, std::span<char> into) {
  Handle file(::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.value == nullptr) {
    throw SecretError("cannot open password file " + path + ": " + win32::Message(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.value) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.value, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw SecretError("password file " + path + " is not a regular file");
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetSecurityInfo(file.value, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                               nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    throw SecretError("cannot read the access list of password file " + path + ": " + win32::Message(rc));
  }
  std::string self;
  std::string other = win32::OtherReader(dacl, win32::ProcessUser(self));
  ::LocalFree(descriptor);
  if (!other.empty()) {
    throw SecretError("password file " + path + " may be read or written by others (" + other +
                      "; icacls " + path + " /inheritance:r /grant:r \"%USERNAME%:F\")");
  }
  return KeepPasswordLine(into, ReadAllInto(file.value, into), "password file " + path, "holds");
}

std::size_t ReadSecretCommand(const std::string& command, Deadline deadline, std::span<char> into,
                              std::string& errorOutput) {
  errorOutput.clear();
  auto fail = [](const std::string& why) { return SecretError("cannot run PasswordCommand: " + why); };

  // The whole of what it starts belongs to the job; closing the job's last
  // handle ends them all, on every way out of this function.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.value == nullptr) throw fail(win32::Message(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
  if (input.value == nullptr) throw fail(win32::Message(::GetLastError()));
  Pipe output;
  Pipe errors;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.value;
  startup.hStdOutput = output.write.value;
  startup.hStdError = errors.write.value;
  // /d: no AutoRun commands; /s /c "...": the command as written, between
  // the first and the last quote.
  std::wstring interpreter = CommandInterpreter();
  std::wstring line = L"cmd.exe /d /s /c \"" + win32::Wide(command) + L"\"";
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    throw fail(win32::Message(::GetLastError()));
  }
  Handle processHandle(process.hProcess);
  Handle thread(process.hThread);
  if (!::AssignProcessToJobObject(job.value, process.hProcess)) {
    ::TerminateProcess(process.hProcess, 1);
    throw fail("cannot put it in a job object: " + win32::Message(::GetLastError()));
  }
  ::ResumeThread(process.hThread);
  // Only the child holds the write ends now: the reads end with it.
  output.write.Reset();
  errors.write.Reset();
  input.Reset();

  std::size_t used = 0;
  std::string errorText;
  std::thread readErrors([&] { ReadAll(errors.read.value, errorText); });
  std::thread readOutput([&] { used = ReadAllInto(output.read.value, into); });

  HANDLE stop = win32::StopEvent();
  HANDLE waits[2] = {process.hProcess, stop};
  const DWORD wait = deadline == kNoDeadline ? INFINITE
                                             : static_cast<DWORD>(std::min<long long>(TimeLeft(deadline).count(),
                                                                                      INFINITE - 1));
  DWORD which = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, wait);
  // Whatever is left of it (what it started and left running, or all of it
  // when it overran) is ended, which closes the pipes the readers wait on.
  ::TerminateJobObject(job.value, 1);
  readOutput.join();
  readErrors.join();
  errorOutput = std::move(errorText);
  if (which != WAIT_OBJECT_0) {
    WipeBytes(into.data(), used);
    if (which == WAIT_OBJECT_0 + 1) throw SecretError("PasswordCommand ended: a stop was requested");
    throw SecretDeadlinePassed();
  }
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  if (status != 0) {
    WipeBytes(into.data(), used);
    throw SecretError("PasswordCommand failed (status " + std::to_string(status) + ")");
  }
  return KeepPasswordLine(into, used, "PasswordCommand", "wrote");
}

}  // namespace platform
