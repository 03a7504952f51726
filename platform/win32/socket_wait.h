// Win32 only: the waits on a non-blocking socket that the plain and the
// encrypted connection share, each bounded by a deadline.
#pragma once

#include <winsock2.h>

#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace platform::win32 {

// The texts POSIX systems give for the errors a mail session meets, so that
// reports read the same on every system.
std::string SocketErrorText(int error);

// The error a socket holds (a failed connect, a reset).
int PendingError(SOCKET socket);

// Waits until `socket` is readable (or writable) or `deadline` passes. A
// failed connect shows in the exception set.
enum class Ready { kYes, kTimedOut, kFailed };
Ready WaitFor(SOCKET socket, bool forWriting, Deadline deadline);

// WaitFor, throwing TransportError("timed out waiting to <what>") or the
// socket's error.
void WaitOrThrow(SOCKET socket, bool forWriting, Deadline deadline, const char* what);

// Sends all of `data` before `deadline`; throws TransportError when the
// connection fails or the deadline passes.
void SendAll(SOCKET socket, std::string_view data, Deadline deadline);

// Appends what has arrived to `into`, waiting until `deadline` ("timed out
// waiting to <what>"); false when the peer closed the connection.
bool ReceiveSome(SOCKET socket, std::string& into, Deadline deadline, const char* what);

}  // namespace platform::win32
