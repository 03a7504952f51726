// Win32 only: the one string a new process gets, made from an argument vector
// so that the C runtime's parser splits it back into the same words.
#pragma once

#include <string>
#include <vector>

namespace platform::win32 {

// `args[0]` is the program's name; every word arrives unchanged, blanks,
// double quotes and backslashes included. No command interpreter reads the
// result, so '%', '^', '&' and '!' need nothing.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace platform::win32
