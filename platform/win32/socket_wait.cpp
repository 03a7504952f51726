// Socket waits with select(), as the POSIX side does with poll().
#include "platform/win32/socket_wait.h"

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
      return Message(static_cast<unsigned long>(error));
  }
}

int PendingError(SOCKET socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return ::WSAGetLastError();
  }
  return error;
}

Ready WaitFor(SOCKET socket, bool forWriting, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    long ms = left.count() > 0 ? static_cast<long>(left.count()) : 0;
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, forWriting ? &writable : &readable);
    FD_SET(socket, &failed);
    int ready = ::select(0, &readable, &writable, &failed, &wait);
    // For reading, the exception set only means urgent data: recv() tells.
    if (ready > 0) return forWriting && FD_ISSET(socket, &failed) ? Ready::kFailed : Ready::kYes;
    if (ready == 0) return Ready::kTimedOut;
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

}  // namespace platform::win32
