// A small program for the tests to start, built for every system the tests
// run on, so that no test needs a shell:
//
//   test_child print-args WORD...   prints each WORD followed by '|'
//   test_child exit N               ends with status N
//   test_child out TEXT err TEXT    writes TEXT to standard output / error
//   test_child cat                  copies standard input to standard output
//   test_child tee                  ... to standard output and standard error
//   test_child sleep MS [TEXT]      prints TEXT at once (if given), sleeps,
//                                   then prints "late"
//   test_child env NAME...          prints each variable's value, or "unset", and '|'
//   test_child args-to FILE WORD... (reads FILE's name from standard input
//                                   when FILE is "-") writes each WORD to FILE,
//                                   each preceded by its length and a ':'
//   test_child run-stopped          (Windows) runs "test_child sleep 30000"
//                                   as a ChildProcess fed more than a pipe
//                                   holds, requests a stop 300 ms later and
//                                   prints "stopped" or "status N", and
//                                   "promptly" when Run returned within 10 s
//   test_child guard FILE           (Windows) guards its standard streams and
//                                   writes to FILE, per stream, "closed" or
//                                   "open" and whether the system's handle and
//                                   the runtime's descriptor now both name the
//                                   null device ("null") or not ("other")
//
// Copied as NAME (NAME.exe on Windows) into a directory that holds
// runs-NAME/, it is instead a stand-in for the mailer in the gateway tests:
// see RecordRun below and tests/gateway/telvo_harness.h.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop_request.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32/stop_event.h"
#else
#include <unistd.h>
#endif

namespace {

std::string ReadAll(platform::File& input) {
  std::string all;
  char buffer[65536];
  while (std::size_t got = input.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void CloseStandardInput() {
#ifdef _WIN32
  CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
#else
  close(0);
#endif
}

// The parent's ignored-signal mask as Linux shows it (hexadecimal); empty
// where the system shows none.
std::string ParentIgnoredSignals() {
#ifdef __linux__
  std::istringstream status(ReadFile("/proc/" + std::to_string(getppid()) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) return line.substr(line.find_first_not_of(" \t", 7));
  }
#endif
  return "";
}

// The environment this program was given, each entry ended by a null byte.
std::string EnvironmentEntries() {
  std::string entries;
  for (const char* const* entry = platform::EnvironmentBlock(); *entry != nullptr; ++entry) {
    entries += *entry;
    entries += '\0';
  }
  return entries;
}

// The recording mailer. Run n keeps, in `runs`: n.args (its arguments, one a
// line), n.in (its standard input), n.env (its VELOMAR_CONFIG_DIR), n.environ
// (its whole environment) and n.sigign (its parent's ignored signals); it
// prints "[mailer run n]", or the contents of `runs`/prints when there is
// one, and ends with the n-th word of `runs`/statuses (0 beyond them). When
// `runs`/closes-input exists it closes its standard input unread; when
// `runs`/crashes exists, it reads its input and then dies of a segmentation
// fault; when `runs`/hangs exists, it waits once it has printed (a minute,
// far longer than any test waits) until it is ended.
int RecordRun(const std::string& runs, const std::vector<std::string>& args) {
  const bool readsInput = !std::filesystem::exists(runs + "/closes-input");
  if (!readsInput) CloseStandardInput();
  int n = 1;
  while (std::filesystem::exists(runs + "/" + std::to_string(n) + ".args")) ++n;
  std::string base = runs + "/" + std::to_string(n);
  std::string words;
  for (const std::string& arg : args) words += arg + "\n";
  WriteFile(base + ".args", words);
  std::optional<std::string> configDir = platform::GetEnvironment("VELOMAR_CONFIG_DIR");
  WriteFile(base + ".env", configDir.value_or(""));
  WriteFile(base + ".environ", EnvironmentEntries());
  WriteFile(base + ".sigign", ParentIgnoredSignals());
  std::string input;
  if (readsInput) {
    platform::File in = platform::File::StandardInput();
    input = ReadAll(in);
  }
  WriteFile(base + ".in", input);
  if (std::filesystem::exists(runs + "/crashes")) {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (std::filesystem::exists(runs + "/prints")) {
    std::cout << ReadFile(runs + "/prints");
  } else {
    std::cout << "[mailer run " << n << "]\n";
  }
  std::cout.flush();
  if (std::filesystem::exists(runs + "/hangs")) std::this_thread::sleep_for(std::chrono::seconds(60));
  std::istringstream statuses(ReadFile(runs + "/statuses"));
  int status = 0;
  for (int i = 1, s = 0; statuses >> s; ++i) {
    if (i == n) status = s;
  }
  return status;
}

// The name this program runs as, without directory and program suffix.
std::string OwnName() {
  char path[4096];
#ifdef _WIN32
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
#else
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
#endif
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return "";
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).stem().string();
}

#ifdef _WIN32
// What the guard left on one standard stream: the system's handle and the
// runtime's descriptor must be one and the same character device.
std::string GuardedStream(bool closed, DWORD which, int fd) {
  HANDLE handle = GetStdHandle(which);
  bool null = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
              reinterpret_cast<HANDLE>(_get_osfhandle(fd)) == handle;
  return std::string(closed ? "closed " : "open ") + (null ? "null" : "other") + "\n";
}

// The stop request's effect on a running child: Run must return without a
// status, having ended the child, while its writer is blocked on a full pipe
// and its reader on an empty one.
int RunStopped(const std::string& self) {
  platform::WatchForStopRequests();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::win32::RequestStop();
  });
  auto started = std::chrono::steady_clock::now();
  std::optional<int> status;
  {
    platform::ChildProcess child(self, {"test_child", "sleep", "30000"}, {});
    status = child.Run(std::string(8 << 20, 'x'), [](std::string_view) {});
  }
  bool prompt = std::chrono::steady_clock::now() - started < std::chrono::seconds(10);
  stopper.join();
  std::cout << (status ? "status " + std::to_string(*status) : std::string("stopped")) << " "
            << (prompt ? "promptly" : "late") << "\n";
  return 0;
}

int Guard(const std::string& file) {
  platform::ClosedStreams closed = platform::GuardStandardStreams();
  WriteFile(file, GuardedStream(closed.input, STD_INPUT_HANDLE, 0) +
                      GuardedStream(closed.output, STD_OUTPUT_HANDLE, 1) +
                      GuardedStream(closed.error, STD_ERROR_HANDLE, 2));
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Before the streams are touched at all.
  if (argc == 3 && std::string(argv[1]) == "guard") return Guard(argv[2]);
#endif
  platform::UntranslatedStandardStreams();
  // As the programs read theirs: every character, on every system.
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  std::string runs = platform::JoinPath(platform::ExecutableDirectory(), "runs-" + OwnName());
  if (std::filesystem::is_directory(runs)) return RecordRun(runs, args);
  if (args.empty()) return 64;
  const std::string mode = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "print-args") {
    for (const auto& word : rest) std::cout << word << '|';
  } else if (mode == "exit" && !rest.empty()) {
    return std::atoi(rest[0].c_str());
  } else if (mode == "out" || mode == "err") {
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      (args[i] == "err" ? std::cerr : std::cout) << args[i + 1] << '\n';
    }
  } else if (mode == "cat" || mode == "tee") {
    platform::File in = platform::File::StandardInput();
    std::string all = ReadAll(in);
    std::cout << all;
    if (mode == "tee") std::cerr << all;
  } else if (mode == "sleep" && !rest.empty()) {
    if (rest.size() > 1) std::cout << rest[1] << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest[0].c_str())));
    std::cout << "late\n";
  } else if (mode == "env") {
    for (const auto& name : rest) {
      std::cout << platform::GetEnvironment(name).value_or("unset") << '|';
    }
#ifdef _WIN32
  } else if (mode == "run-stopped") {
    char self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    return RunStopped(std::string(self, length));
#endif
  } else if (mode == "args-to" && !rest.empty()) {
    std::string file = rest[0];
    if (file == "-") {
      platform::File in = platform::File::StandardInput();
      file = ReadAll(in);
    }
    std::string record;
    for (std::size_t i = 1; i < rest.size(); ++i) record += std::to_string(rest[i].size()) + ":" + rest[i];
    WriteFile(file, record);
  } else {
    return 64;
  }
  std::cout.flush();
  std::cerr.flush();
  return 0;
}
