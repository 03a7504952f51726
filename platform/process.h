// What a program needs from its own process: the environment block, the
// standard streams made safe, broken pipes turned into errors, and where
// programs are.
#pragma once

#include <string>

namespace platform {

// The process environment: "NAME=value" entries, ended by a null pointer.
const char* const* EnvironmentBlock();

// Writing to a pipe or socket whose reader has gone fails with an error the
// caller reports, instead of ending the process.
void IgnoreBrokenPipes();

// The standard streams carry bytes as they are: no line-end translation on
// the way in or out (the gateway's response keeps its bare line feeds).
void UntranslatedStandardStreams();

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
