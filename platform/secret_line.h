// What both systems do with the bytes a password file or PasswordCommand
// gave: the first line is the password, everything else is wiped at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace platform {

// Overwrites `size` bytes in a way the compiler keeps.
void WipeBytes(char* bytes, std::size_t size);

// Leaves the first line of the `used` bytes of `into`, without its line
// end, at the start, wipes the rest and returns the line's length. A line
// that is empty, or holds a NUL byte (which would cut the login short), is
// wiped and refused: SecretError "SOURCE VERB no password" or "SOURCE VERB a
// NUL byte in its password" ("password file F holds", "PasswordCommand wrote").
std::size_t KeepPasswordLine(std::span<char> into, std::size_t used, const std::string& source,
                             const std::string& verb);

}  // namespace platform
