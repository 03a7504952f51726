// TcpConnection over Winsock 2: non-blocking sockets, every wait a select()
// bounded by the deadline, as the POSIX side does with poll().
#include "platform/tcp_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "platform/host_name.h"
#include "platform/win32/socket_wait.h"

namespace platform {
namespace {

using win32::Ready;
using win32::WaitFor;
using win32::WaitOrThrow;
using win32::PendingError;

// Winsock is started once per process, before the first socket.
void StartWinsock() {
  // A function-local static runs WSAStartup once, on the first call, and C++ makes that
  // initialization thread-safe; a failure is kept too, so every later call throws again.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw ConnectError("Winsock could not be started");
}

// The handle is held as Socket's own Native type and cast back to SOCKET for Winsock calls.
SOCKET Native(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

bool SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Maps the connect error to the cause ConnectError reports; every code not listed becomes kOther.
ConnectCause CauseOf(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return ConnectCause::kRefused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return ConnectCause::kNoRoute;
    case WSAETIMEDOUT:
      return ConnectCause::kTimedOut;
    default:
      return ConnectCause::kOther;
  }
}

std::string NumericAddress(const addrinfo& address) {
  char host[NI_MAXHOST];
  if (::getnameinfo(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    // "?" when the address cannot be shown as a number, so the error still names something.
    return "?";
  }
  return host;
}

// Connects one socket to one address, waiting until `deadline`; on
// failure, returns INVALID_SOCKET and says why in `cause`.
SOCKET ConnectOne(const addrinfo& address, Deadline deadline, ConnectCause& cause) {
  // Set first so that a failure before connect (no socket, no non-blocking mode) reports kOther.
  cause = ConnectCause::kOther;
  // Not inherited by programs this process may start.
  SOCKET socket = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // When WSASocketW fails for any reason, plain socket() is tried, which does not carry the
  // no-inherit flag.
  if (socket == INVALID_SOCKET) socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) return INVALID_SOCKET;
  if (!SetNonBlocking(socket)) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  int rc = ::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen));
  int error = rc != 0 ? ::WSAGetLastError() : 0;
  // A non-blocking connect returns WSAEWOULDBLOCK; completion shows as writable, a failure as the
  // exception set, and SO_ERROR then gives the result.
  if (rc != 0 && error == WSAEWOULDBLOCK) {
    Ready ready = WaitFor(socket, true, deadline);
    // A timeout is recorded as WSAETIMEDOUT so CauseOf gives kTimedOut; otherwise the socket's
    // pending error, 0 when the connect succeeded.
    error = ready == Ready::kTimedOut ? WSAETIMEDOUT : PendingError(socket);
    if (ready == Ready::kYes && error == 0) rc = 0;
  }
  if (rc != 0) {
    ::closesocket(socket);
    cause = CauseOf(error);
    return INVALID_SOCKET;
  }
  // Commands are small and each waits for a reply: never hold one back.
  BOOL one = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return socket;
}

}  // namespace

void Socket::Close() {
  if (valid()) ::closesocket(static_cast<SOCKET>(native_));
  native_ = kNone;
}

TcpConnection::TcpConnection(const std::string& host, unsigned short port, Deadline deadline) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(Unbracketed(host).c_str(), service.c_str(), &hints, &raw);
  if (rc != 0 || raw == nullptr) {
    // The flag is true only when the name has no address (not found, or no data), as opposed to a
    // failed lookup.
    throw ResolveError(win32::SocketErrorText(rc), rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA);
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::string tried;
  ConnectCause cause = ConnectCause::kOther;
  // The addresses are counted so that each attempt gets ShareOf the deadline with the number still
  // to try: with three, the first gets ShareOf(deadline, 3), the last ShareOf(deadline, 1).
  std::size_t left = 0;
  for (addrinfo* address = list.get(); address != nullptr; address = address->ai_next) ++left;
  for (addrinfo* address = list.get(); address != nullptr; address = address->ai_next, --left) {
    SOCKET socket = ConnectOne(*address, ShareOf(deadline, left), cause);
    if (socket != INVALID_SOCKET) {
      socket_ = Socket(static_cast<Socket::Native>(socket));
      return;
    }
    // Only the last address tried, and its cause, go into the error.
    tried = NumericAddress(*address);
  }
  throw ConnectError("no address accepted the connection", tried, cause);
}

// Adopts a socket that is already connected: Winsock is started for the calls that follow, and the
// socket is made non-blocking with the result unchecked.
TcpConnection::TcpConnection(Socket connected) : socket_(std::move(connected)) {
  StartWinsock();
  SetNonBlocking(Native(socket_));
}

void TcpConnection::Send(std::string_view data, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  win32::SendAll(Native(socket_), data, deadline);
}

bool TcpConnection::Receive(std::string& into, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  // False when the peer closed the connection; a timeout or socket error throws.
  return win32::ReceiveSome(Native(socket_), into, deadline, "read a reply");
}

}  // namespace platform
