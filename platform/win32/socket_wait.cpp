// Socket waits with select(), as the POSIX side does with poll().
#include "platform/win32/socket_wait.h"

#include <algorithm>

#include "platform/win32/error.h"

namespace platform::win32 {

std::string SocketErrorText(int error) {
  switch (error) {
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENOTCONN:
    case WSAESHUTDOWN:
      return "Transport endpoint is not connected";
    case WSAENETDOWN:
      return "Network is down";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    default:
      // Any other code gets the system's own message for it.
      return Message(static_cast<unsigned long>(error));
  }
}

int PendingError(SOCKET socket) {
  int error = 0;
  int length = sizeof error;
  // When getsockopt itself fails, its own error is returned in place of the socket's.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return ::WSAGetLastError();
  }
  return error;
}

Ready WaitFor(SOCKET socket, bool forWriting, Deadline deadline) {
  for (;;) {
    // At most an hour a turn; waited again while the deadline has not passed.
    const long ms = static_cast<long>(std::min<long long>(TimeLeft(deadline).count(), 60 * 60 * 1000));
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, forWriting ? &writable : &readable);
    FD_SET(socket, &failed);
    // Winsock ignores the first argument; each set holds only this socket.
    int ready = ::select(0, &readable, &writable, &failed, &wait);
    // For reading, the exception set only means urgent data: recv() tells.
    if (ready > 0) return forWriting && FD_ISSET(socket, &failed) ? Ready::kFailed : Ready::kYes;
    // A zero return before the deadline means one capped turn ran out, so the loop waits again.
    if (ready == 0 && Passed(deadline)) return Ready::kTimedOut;
    if (ready == 0) continue;
    // An interrupted select is retried; any other error is kFailed, and WaitOrThrow then reads the
    // socket's own error for the text.
    if (::WSAGetLastError() != WSAEINTR) return Ready::kFailed;
  }
}

void WaitOrThrow(SOCKET socket, bool forWriting, Deadline deadline, const char* what) {
  switch (WaitFor(socket, forWriting, deadline)) {
    case Ready::kYes:
      return;
    case Ready::kTimedOut:
      throw TransportError(std::string("timed out waiting to ") + what);
    case Ready::kFailed:
      throw TransportError(SocketErrorText(PendingError(socket)));
  }
}

void SendAll(SOCKET socket, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // Each call is capped at 0x10000000 bytes so the length fits send's int argument.
    int chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<int>(data.size());
    int sent = ::send(socket, data.data(), chunk, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    // A return of 0 is taken as the peer closing; WSAEINTR falls through and sends the same bytes
    // again.
    int error = sent < 0 ? ::WSAGetLastError() : 0;
    if (error == WSAEWOULDBLOCK) {
      // Would block: wait until writable (or throw at the deadline), then loop to send the rest.
      WaitOrThrow(socket, true, deadline, "send");
    } else if (error != WSAEINTR) {
      throw TransportError(sent < 0 ? SocketErrorText(error) : "connection closed");
    }
  }
}

bool ReceiveSome(SOCKET socket, std::string& into, Deadline deadline, const char* what) {
  for (;;) {
    char chunk[16384];
    int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    // Zero from recv is the peer's orderly close.
    if (got == 0) return false;
    int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      WaitOrThrow(socket, false, deadline, what);
    } else if (error != WSAEINTR) {
      throw TransportError(SocketErrorText(error));
    }
  }
}

}  // namespace platform::win32
