// A small program for the tests to start, built for every system the tests
// run on, so that no test needs a shell:
//
//   test_child print-args WORD...   prints each WORD followed by '|'
//   test_child exit N               ends with status N
//   test_child out TEXT err TEXT    writes TEXT to standard output / error
//   test_child cat                  copies standard input to standard output
//   test_child tee                  ... to standard output and standard error
//   test_child sleep MS             sleeps, then prints "late"
//   test_child env NAME...          prints each variable's value, or "unset", and '|'
//   test_child args-to FILE WORD... (reads FILE's name from standard input
//                                   when FILE is "-") writes each WORD to FILE,
//                                   each preceded by its length and a ':'
//
// Copied into a directory that holds recording-mailer.cfg, it is instead the
// recording mailer of the gateway tests: see tests/gateway/telvo_harness.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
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

// Whether the parent process ignores SIGPIPE: "1", "0", or "" where the
// system has no such signal.
std::string ParentIgnoresSigpipe() {
#ifdef __linux__
  std::istringstream status(ReadFile("/proc/" + std::to_string(getppid()) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigIgn:")) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (13 - 1)) & 1 ? "1" : "0";  // SIGPIPE is 13
  }
#endif
  return "";
}

// The recording mailer. recording-mailer.cfg holds three lines: the
// directory for the runs' records, the exit statuses of runs 1, 2, ...
// (blank-separated; 0 beyond them), and whether it reads its input ("1")
// or closes it at once ("0"). Run n keeps n.args (one word a line), n.in,
// n.env (its VELOMAR_CONFIG_DIR) and n.sigign, prints "[mailer run n]" and
// ends with its status.
int RecordRun(const std::string& config, int argc, char** argv) {
  std::istringstream lines(ReadFile(config));
  std::string runs, statusLine, reads;
  std::getline(lines, runs);
  std::getline(lines, statusLine);
  std::getline(lines, reads);
  int n = 1;
  while (std::filesystem::exists(runs + "/" + std::to_string(n) + ".args")) ++n;
  std::string base = runs + "/" + std::to_string(n);
  std::string words;
  for (int i = 1; i < argc; ++i) words += std::string(argv[i]) + "\n";
  WriteFile(base + ".args", words);
  const char* configDir = std::getenv("VELOMAR_CONFIG_DIR");
  WriteFile(base + ".env", configDir != nullptr ? configDir : "");
  WriteFile(base + ".sigign", ParentIgnoresSigpipe());
  std::string input;
  if (reads == "1") {
    platform::File in = platform::File::StandardInput();
    input = ReadAll(in);
  } else {
    CloseStandardInput();
  }
  WriteFile(base + ".in", input);
  std::cout << "[mailer run " << n << "]\n" << std::flush;
  std::istringstream statuses(statusLine);
  int status = 0;
  for (int i = 1, s = 0; statuses >> s; ++i) {
    if (i == n) status = s;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::UntranslatedStandardStreams();
  std::string config = platform::JoinPath(platform::ExecutableDirectory(), "recording-mailer.cfg");
  if (std::filesystem::exists(config)) return RecordRun(config, argc, argv);
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (mode == "print-args") {
    for (const auto& word : rest) std::cout << word << '|';
  } else if (mode == "exit" && !rest.empty()) {
    return std::atoi(rest[0].c_str());
  } else if (mode == "out" || mode == "err") {
    for (std::size_t i = 0; i + 1 < argc - 1u; i += 2) {
      (std::string(argv[1 + i]) == "err" ? std::cerr : std::cout) << argv[2 + i] << '\n';
    }
  } else if (mode == "cat" || mode == "tee") {
    platform::File in = platform::File::StandardInput();
    std::string all = ReadAll(in);
    std::cout << all;
    if (mode == "tee") std::cerr << all;
  } else if (mode == "sleep" && !rest.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest[0].c_str())));
    std::cout << "late\n";
  } else if (mode == "env") {
    for (const auto& name : rest) {
      const char* value = std::getenv(name.c_str());
      std::cout << (value != nullptr ? value : "unset") << '|';
    }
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
