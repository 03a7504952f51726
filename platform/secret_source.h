// Where a login secret comes from, and wiping it: the secret never comes
// from the command line, and no copy outlives its use.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace platform {

// Thrown when the secret cannot be had; what() says why, never the secret.
struct SecretError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when the command was still running at its deadline; it was ended.
// The caller, which knows what the deadline stood for, says it in words.
struct SecretDeadlinePassed : SecretError {
  SecretDeadlinePassed() : SecretError("PasswordCommand did not finish in time; it was ended") {}
};

// The secret is read straight into `into`, the caller's buffer for it:
// its first line, without the line end, is left at the start, the length of
// that line is returned, and every other byte read is wiped. No other copy
// is made on the way. A line holding a NUL byte is refused, as no login
// could carry it whole.

// The first line of the file at `path`. Refuses a file that others than its
// owner may read or write. The Windows build, which has no login, refuses to
// read any (so does ReadSecretCommand).
std::size_t ReadSecretFile(const std::string& path, std::span<char> into);

// The first line that `command`, run by the system's shell, writes on its
// standard output. Refuses a command that ends with a non-zero status or
// writes nothing. Its standard input is the null device (the message is
// velomar's own standard input); it may still ask on the terminal. When it
// runs past `deadline` (SecretDeadlinePassed) or a stop is requested, it is
// ended with every process it started, those that left its process group
// included; a command that ends by itself has its process group ended, and
// a daemon it detached is left alone. What it wrote on its standard error
// (the first KiBs, as written) is left in `errorOutput`, whether it
// succeeded or not.
std::size_t ReadSecretCommand(const std::string& command, Deadline deadline, std::span<char> into,
                              std::string& errorOutput);

// From now on this process writes no core dump and other processes of the
// same user may not read its memory: call it before a secret is read. It
// stays so, as the settings text may hold the secret too.
void GuardSecretMemory();

// Overwrites the bytes of `text` in place (in a way the compiler keeps),
// then empties it.
void Wipe(std::string& text);

}  // namespace platform
