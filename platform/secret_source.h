// Where a login secret comes from, and wiping it: the secret never comes
// from the command line, and no copy outlives its use.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace platform {

// Thrown when the secret cannot be had; what() says why, never the secret.
struct SecretError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first line of the file at `path`, without its line end. Refuses a
// file that others than its owner may read or write. The Windows build,
// which has no login, refuses to read any (so does ReadSecretCommand).
std::string ReadSecretFile(const std::string& path);

// The first line that `command`, run by the system's shell, writes on its
// standard output. Refuses a command that ends with a non-zero status or
// writes nothing. Its standard input is the null device (the message is
// velomar's own standard input); it may still ask on the terminal. It is
// ended, with what it started, when it runs longer than `timeout` or a stop
// is requested. What it wrote on its standard error, made one line, is left
// in `errorOutput`, whether it succeeded or not.
std::string ReadSecretCommand(const std::string& command, std::chrono::seconds timeout,
                              std::string& errorOutput);

// Overwrites the bytes of `text` in place (in a way the compiler keeps),
// then empties it.
void Wipe(std::string& text);

}  // namespace platform
