// The Windows build links no TLS library: it speaks plain SMTP only. The
// mailer refuses every setting that asks for TLS or a login before it
// connects (kNoTlsInBuild), so no TlsStream is ever made here.
#include "platform/tls_stream.h"

namespace platform {

const bool kHasTls = false;

struct TlsStream::State {};

TlsStream::TlsStream(Socket socket, std::chrono::seconds timeout, const TlsOptions&)
    : socket_(std::move(socket)), timeout_(timeout) {
  throw TlsUnavailable("this build has no TLS library");
}

TlsStream::~TlsStream() = default;

void TlsStream::Send(std::string_view) { throw TransportError("this build has no TLS"); }

bool TlsStream::Receive(std::string&, Deadline) { throw TransportError("this build has no TLS"); }

void TlsStream::Close() { socket_.Close(); }

}  // namespace platform
