// What a program needs from its own process: its id, the environment block, the
// standard streams made safe, broken pipes turned into errors, and where
// programs are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// This process's id.
long ProcessId();

// The program's arguments after its own name, as main received them on
// POSIX; on Windows read from the system's UTF-16 command line and split by
// the C runtime's rules, so that no character is lost to the ANSI code page.
// Text is UTF-8 on Windows, the bytes as given elsewhere.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The process environment: "NAME=value" entries, ended by a null pointer
// (on Windows read as UTF-16 and given as UTF-8; valid until the next call).
const char* const* EnvironmentBlock();

// The value of the environment variable `name`; nothing when it is not set
// (set but empty gives the empty string).
std::optional<std::string> GetEnvironment(const std::string& name);

// The variables a program started by this one needs from the system to
// run, besides PATH: on Windows SystemRoot, windir, TEMP, TMP, PATHEXT and
// ComSpec; none elsewhere.
std::vector<std::string_view> SystemEnvironmentNames();

// True when `a` and `b` name the same environment variable (on Windows
// letter case aside: "Path" is PATH).
bool SameEnvironmentName(std::string_view a, std::string_view b);

// The standard streams the process was started without.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens the null device on every standard stream the process was started
// without, so that no file, pipe or socket opened later takes its place and
// receives what is meant for that stream. Call it first thing in main.
ClosedStreams GuardStandardStreams();

// Writing to a pipe or socket whose reader has gone fails with an error the
// caller reports, instead of ending the process.
void IgnoreBrokenPipes();
// Writing past the process's file size limit fails with an error the caller
// reports (and works around), instead of ending the process.
void IgnoreFileSizeLimit();

// The standard streams carry bytes as they are: no line-end translation on
// the way in or out (the gateway's response keeps its bare line feeds).
void UntranslatedStandardStreams();

// Where standard output or standard error is a console, std::cout and
// std::cerr give it their UTF-8 text as characters (Windows: WriteConsoleW;
// the console's code page would lose what it lacks). Pipes and files, and
// every stream on POSIX, keep getting the bytes unchanged. Call it after
// std::ios::sync_with_stdio, which replaces the streams' buffers.
void TextToConsoles();

// True when `path` names a program this process may start.
bool IsExecutable(const std::string& path);

// The file name of the program `name` on this system ("velomar" or
// "velomar.exe").
std::string ProgramFileName(const std::string& name);

// Where a program named `name` is, searched on the search path; empty when
// not found.
std::string FindOnPath(const std::string& name);

// The directory of the running executable, without a trailing separator.
std::string ExecutableDirectory();

// `directory` and `name` joined with the system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
