// TLS through the system's own library (SChannel, by SSPI) over the
// non-blocking socket the plain connection hands on: every wait of the
// handshake, of sending and of receiving is a select() bounded by a
// deadline, so a stalled peer ends in a TransportError like a stalled plain
// connection. SChannel checks nothing itself (manual validation): the
// chain, the name and the pin are checked in certificate_check.cpp, by the
// same rules and with the same words as on POSIX systems.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include "platform/tls_stream.h"

#include <winsock2.h>
#include <windows.h>
#include <subauth.h>
#include <sspi.h>
#include <schannel.h>

#include <cstring>

#include "platform/host_name.h"
#include "platform/secret_source.h"
#include "platform/win32/certificate_check.h"
#include "platform/win32/crypt32.h"
#include "platform/win32/error.h"
#include "platform/win32/security_status.h"
#include "platform/win32/socket_wait.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

// The system's TLS calls, from secur32.dll loaded by the first TLS
// connection: loading it starts every security package the system has,
// which a plain run has no use for.
const SecurityFunctionTableW& Sspi() {
  static const SecurityFunctionTableW* table = []() -> const SecurityFunctionTableW* {
    wchar_t directory[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    HMODULE module = ::LoadLibraryW((std::wstring(directory, length) + L"\\secur32.dll").c_str());
    if (module == nullptr) return nullptr;
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
        reinterpret_cast<void*>(::GetProcAddress(module, "InitSecurityInterfaceW")));
    return init != nullptr ? init() : nullptr;
  }();
  if (table == nullptr) {
    throw TlsUnavailable("secur32.dll (the system's TLS) cannot be loaded: " + win32::Message(::GetLastError()));
  }
  return *table;
}

SOCKET Native(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

bool IsAddress(const std::string& name) { return !win32::AddressBytes(name).empty(); }

// Credentials for a client that sends no certificate and checks the
// server's itself, TLS 1.2 and later. SCH_CREDENTIALS (Windows 10 1809 and
// later) offers TLS 1.3 too; older systems take only SCHANNEL_CRED.
SECURITY_STATUS AcquireCredentials(CredHandle& credentials) {
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status =
      Sspi().AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &modern, nullptr, nullptr, &credentials, &expiry);
  if (status == SEC_E_OK) return status;
  SCHANNEL_CRED legacy{};
  legacy.dwVersion = SCHANNEL_CRED_VERSION;
  legacy.dwFlags = flags;
  legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  return Sspi().AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                     &legacy, nullptr, nullptr, &credentials, &expiry);
}

// Frees an output token SChannel allocated.
struct TokenGuard {
  SecBuffer& buffer;
  ~TokenGuard() {
    if (buffer.pvBuffer != nullptr) Sspi().FreeContextBuffer(buffer.pvBuffer);
  }
};

// The SSPI handles and the bytes on either side of decryption.
struct Channel {
  CredHandle credentials{};
  CtxtHandle context{};
  bool haveCredentials = false;
  bool haveContext = false;
  std::wstring target;           // the name sent as SNI; empty for an address
  SecPkgContext_StreamSizes sizes{};
  std::string incoming;          // received, not yet decrypted
  std::string plain;             // decrypted, not yet handed out
  bool peerClosed = false;       // the server's closing alert came
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (haveContext) Sspi().DeleteSecurityContext(&context);
    if (haveCredentials) Sspi().FreeCredentialsHandle(&credentials);
  }
};

// Runs InitializeSecurityContext until the context is complete, with what
// sits in `state.incoming` as the first input (the first call of a new
// handshake has none); what follows the handshake stays in it.
void Negotiate(Channel& state, const Socket& socket, Deadline deadline) {
  for (;;) {
    const bool first = !state.haveContext;
    SecBuffer in[2] = {{static_cast<unsigned long>(state.incoming.size()), SECBUFFER_TOKEN, state.incoming.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    SECURITY_STATUS status = Sspi().InitializeSecurityContextW(
        &state.credentials, first ? nullptr : &state.context,
        state.target.empty() ? nullptr : const_cast<wchar_t*>(state.target.c_str()), kContextFlags, 0, 0,
        first ? nullptr : &inDesc, 0, &state.context, &outDesc, &attributes, nullptr);
    TokenGuard token{out[0]};
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS)) {
      state.haveContext = true;
    }
    // A token to send: the next handshake message, or the alert of a failure.
    if (out[0].cbBuffer > 0 && out[0].pvBuffer != nullptr) {
      try {
        win32::SendAll(Native(socket), {static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer}, deadline);
      } catch (const TransportError&) {
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) throw;
      }
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!win32::ReceiveSome(Native(socket), state.incoming, deadline, "complete the TLS handshake")) {
        throw TransportError("the server closed the connection during the TLS handshake");
      }
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // asked for a client certificate: go on without one
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      if (win32::RefusesCertificate(status)) {
        throw CertificateError("certificate verify failed: " + win32::StatusWords(status));
      }
      throw TransportError(win32::StatusText(status));
    }
    // What the call did not use stays for the next one (or for the data).
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
      state.incoming.erase(0, state.incoming.size() - in[1].cbBuffer);
    } else {
      state.incoming.clear();
    }
    if (status == SEC_E_OK) return;
    if (state.incoming.empty() &&
        !win32::ReceiveSome(Native(socket), state.incoming, deadline, "complete the TLS handshake")) {
      throw TransportError("the server closed the connection during the TLS handshake");
    }
  }
}

// One step of decryption over `state.incoming`: false when a whole record
// has not arrived yet. A renegotiation, or a message after a TLS 1.3
// handshake, runs the handshake on.
bool DecryptOne(Channel& state, const Socket& socket, Deadline deadline) {
  SecBuffer buffers[4] = {{static_cast<unsigned long>(state.incoming.size()), SECBUFFER_DATA, state.incoming.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = Sspi().DecryptMessage(&state.context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    throw TransportError("TLS read failed: " + win32::StatusText(status));
  }
  std::string extra;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      state.plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
      extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    }
  }
  state.incoming = std::move(extra);
  if (status == SEC_I_CONTEXT_EXPIRED) state.peerClosed = true;
  if (status == SEC_I_RENEGOTIATE) Negotiate(state, socket, deadline);
  return true;
}

}  // namespace

struct TlsStream::State : Channel {};

TlsStream::TlsStream(Socket socket, Deadline deadline, const TlsOptions& options)
    : state_(std::make_unique<State>()), socket_(std::move(socket)) {
  SECURITY_STATUS status = AcquireCredentials(state_->credentials);
  if (status != SEC_E_OK) {
    throw TlsUnavailable("the system's TLS (SChannel) gives no credentials: " + win32::StatusText(status));
  }
  state_->haveCredentials = true;
  const std::string name = Unbracketed(options.serverName);
  if (!IsAddress(name)) state_->target = win32::Wide(name);  // SNI for names only

  state_->incoming.clear();
  Negotiate(*state_, socket_, deadline);
  status = Sspi().QueryContextAttributesW(&state_->context, SECPKG_ATTR_STREAM_SIZES, &state_->sizes);
  if (status != SEC_E_OK) throw TransportError(win32::StatusText(status));
  // Systems that do not take the protocol floor in the credentials (Wine)
  // may still settle on an older protocol: it is refused here.
  SecPkgContext_ConnectionInfo connection{};
  if (Sspi().QueryContextAttributesW(&state_->context, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK &&
      (connection.dwProtocol & (SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                SP_PROT_TLS1_1_CLIENT)) != 0) {
    throw TransportError("unsupported protocol: the server offers no TLS version from 1.2 on");
  }

  const bool checkChain = options.verify && options.fingerprint.empty();
  if (!checkChain && options.fingerprint.empty()) return;
  PCCERT_CONTEXT certificate = nullptr;
  status = Sspi().QueryContextAttributesW(&state_->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || certificate == nullptr) {
    throw CertificateError("the server sent no certificate");
  }
  struct Release {
    PCCERT_CONTEXT certificate;
    ~Release() { win32::Crypt32().CertFreeCertificateContext(certificate); }
  } release{certificate};
  if (checkChain) {
    win32::VerifyServer(certificate, name, options.caFile, deadline);
  } else {
    std::string got = win32::Sha256Hex(certificate);
    if (got != options.fingerprint) {
      throw CertificateError("certificate fingerprint mismatch: the server's is SHA-256 " + got);
    }
  }
}

TlsStream::~TlsStream() = default;

void TlsStream::Send(std::string_view data, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  const SecPkgContext_StreamSizes& sizes = state_->sizes;
  std::string record;
  while (!data.empty()) {
    const std::size_t size = data.size() < sizes.cbMaximumMessage ? data.size() : sizes.cbMaximumMessage;
    record.assign(sizes.cbHeader + size + sizes.cbTrailer, '\0');
    std::memcpy(record.data() + sizes.cbHeader, data.data(), size);
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(size), SECBUFFER_DATA, record.data() + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + size},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = Sspi().EncryptMessage(&state_->context, 0, &desc, 0);
    if (status != SEC_E_OK) {
      Wipe(record);
      throw TransportError("TLS write failed: " + win32::StatusText(status));
    }
    // Encrypted in place: the record no longer holds what was given (a
    // password, perhaps).
    const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    win32::SendAll(Native(socket_), {record.data(), total}, deadline);
    data.remove_prefix(size);
  }
}

bool TlsStream::Receive(std::string& into, Deadline deadline) {
  if (!socket_.valid()) throw TransportError("connection closed");
  for (;;) {
    if (!state_->plain.empty()) {
      into += state_->plain;
      state_->plain.clear();
      return true;
    }
    if (state_->peerClosed) return false;
    if (!state_->incoming.empty() && DecryptOne(*state_, socket_, deadline)) continue;
    if (!win32::ReceiveSome(Native(socket_), state_->incoming, deadline, "read a reply")) return false;
  }
}

void TlsStream::Close() {
  if (socket_.valid() && state_ && state_->haveContext) {
    // The closing alert, best effort: one send, no wait.
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (Sspi().ApplyControlToken(&state_->context, &controlDesc) == SEC_E_OK) {
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      SECURITY_STATUS status = Sspi().InitializeSecurityContextW(
          &state_->credentials, &state_->context, nullptr, kContextFlags, 0, 0, nullptr, 0, &state_->context,
          &outDesc, &attributes, nullptr);
      TokenGuard token{out};
      if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer > 0 && out.pvBuffer != nullptr) {
        ::send(Native(socket_), static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
      }
    }
  }
  socket_.Close();
}

}  // namespace platform
