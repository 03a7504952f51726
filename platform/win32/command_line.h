// Win32 only: the one string a new process gets, made from an argument vector
// so that the C runtime's parser splits it back into the same words, and
// that parser itself, for the command line the system gives as UTF-16.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// `args[0]` is the program's name; every word arrives unchanged, blanks,
// double quotes and backslashes included. No command interpreter reads the
// result, so '%', '^', '&' and '!' need nothing.
std::string CommandLine(const std::vector<std::string>& args);

// The words of `line` by the C runtime's rules, the program's name first:
// blanks and tabs separate words; double quotes group; 2n backslashes
// before a quote give n and the quote groups, 2n+1 give n and a literal
// quote; two quotes inside a group give one literal quote; other
// backslashes stand for themselves. The name runs to the next blank, or
// between quotes without escapes. Every special character is ASCII, so the
// words of UTF-8 text come out as UTF-8.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform::win32
