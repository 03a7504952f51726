/*
 * Opens and drives a TCP connection whose socket is always non-blocking, with every wait bounded
 * by a Deadline through poll. The constructor resolves the host, tries each address in turn and
 * keeps the first socket that connects, otherwise throwing ConnectError. Send and Receive loop on
 * send and recv, and on EAGAIN hand over to WaitReady, which throws TransportError once the
 * deadline passes.
 */
#include "platform/tcp_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/host_name.h"
#include "platform/posix/poll_wait.h"

namespace platform {
namespace {

int Fd(const Socket& socket) { return static_cast<int>(socket.native()); }

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Maps connect errors onto the few causes ConnectError reports: ENETUNREACH and EHOSTUNREACH both
// become kNoRoute, and anything unlisted becomes kOther.
ConnectCause CauseOf(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectCause::kRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return ConnectCause::kNoRoute;
    case ETIMEDOUT:
      return ConnectCause::kTimedOut;
    default:
      return ConnectCause::kOther;
  }
}

// Gives the address in numeric form only, with no reverse lookup, and falls back to "?" when
// getnameinfo fails.
std::string NumericAddress(const addrinfo& address) {
  char host[NI_MAXHOST];
  if (::getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return host;
}

// Connects one socket to one address, waiting until `deadline`; on
// failure, returns -1 and says why in `cause`.
int ConnectOne(const addrinfo& address, Deadline deadline, ConnectCause& cause) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
  if (fd < 0) {
    cause = ConnectCause::kOther;
    return -1;
  }
  int rc = ::connect(fd, address.ai_addr, address.ai_addrlen);
  int error = rc != 0 ? errno : 0;
  // A non-blocking connect usually returns EINPROGRESS; the outcome arrives when the socket turns
  // writable and is read from SO_ERROR.
  if (rc != 0 && error == EINPROGRESS) {
    pollfd waiter{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiter, 1, posix::PollTimeout(deadline));
    } while ((ready < 0 && errno == EINTR) || (ready == 0 && !Passed(deadline)));
    socklen_t length = sizeof error;
    if (ready == 0) {
      error = ETIMEDOUT;
    } else if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    if (error == 0) rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    cause = CauseOf(error);
    return -1;
  }
  // Replies are waited for with poll; keep the socket non-blocking. Commands
  // are small and each waits for a reply: never hold one back for Nagle.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

void Socket::Close() {
  if (valid()) ::close(static_cast<int>(native_));
  native_ = kNone;
}

TcpConnection::TcpConnection(const std::string& host, unsigned short port, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* raw = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(Unbracketed(host).c_str(), service.c_str(), &hints, &raw);
  if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME || rc == EAI_NODATA) {
    // AI_ADDRCONFIG hides loopback-only families on hosts without other
    // interfaces; ask once more without it.
    hints.ai_flags = 0;
    rc = ::getaddrinfo(Unbracketed(host).c_str(), service.c_str(), &hints, &raw);
  }
  if (rc != 0 || raw == nullptr) {
    // The flag is true when the name itself was not found, as opposed to other resolver failures.
    throw ResolveError(::gai_strerror(rc), rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY);
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::string tried;
  ConnectCause cause = ConnectCause::kOther;
  std::size_t left = 0;
  // Counts the addresses so that each attempt gets ShareOf(deadline, left), where left covers this
  // address and those after it.
  for (addrinfo* address = list.get(); address != nullptr; address = address->ai_next) ++left;
  for (addrinfo* address = list.get(); address != nullptr; address = address->ai_next, --left) {
    int fd = ConnectOne(*address, ShareOf(deadline, left), cause);
    if (fd >= 0) {
      socket_ = Socket(fd);
      return;
    }
    // Only the last failed address is kept for the error, together with the cause from that
    // attempt.
    tried = NumericAddress(*address);
  }
  throw ConnectError("no address accepted the connection", tried, cause);
}

// Send and Receive depend on EAGAIN followed by a poll, so an adopted socket is switched to
// non-blocking as well.
TcpConnection::TcpConnection(Socket connected) : socket_(std::move(connected)) {
  int fd = Fd(socket_);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void TcpConnection::Send(std::string_view data, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t sent = ::send(Fd(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      posix::WaitReady(Fd(socket_), POLLOUT, deadline, "send");
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      throw TransportError(sent < 0 ? std::strerror(errno) : "connection closed");
    }
  }
}

// Appends at most one chunk of up to 4096 bytes per call and returns true; false means the peer
// closed the stream in an orderly way.
bool TcpConnection::Receive(std::string& into, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  for (;;) {
    char chunk[4096];
    ssize_t got = ::recv(Fd(socket_), chunk, sizeof chunk, 0);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      posix::WaitReady(Fd(socket_), POLLIN, deadline, "read a reply");
    } else if (errno != EINTR) {
      throw TransportError(std::strerror(errno));
    }
  }
}

}  // namespace platform
