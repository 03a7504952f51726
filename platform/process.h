// What a program needs from its own process: its id, the environment block, the
// standard streams made safe, broken pipes turned into errors, and where
// programs are.
#pragma once

#include <string>

namespace platform {

// This process's id.
long ProcessId();

// The process environment: "NAME=value" entries, ended by a null pointer.
const char* const* EnvironmentBlock();

// Writing to a pipe or socket whose reader has gone fails with an error the
// caller reports, instead of ending the process.
void IgnoreBrokenPipes();

// True when `path` names a program this process may start.
bool IsExecutable(const std::string& path);

// Where a program named `name` is, searched on the search path; empty when
// not found.
std::string FindOnPath(const std::string& name);

// The directory of the running executable, without a trailing separator.
std::string ExecutableDirectory();

// `directory` and `name` joined with the system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
