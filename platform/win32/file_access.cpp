/*
 * Decides from a file's DACL and owner whether accounts other than the process's user and the
 * system's own can read or change it, and names such an account for a refusal line. OtherReader
 * and OtherWriter share one scan of the allowing entries that differ only in the rights they look
 * for and in whether TrustedInstaller counts as the system's own. ProcessUser supplies the SID to
 * pass as `self`; that SID lives in the caller's buffer.
 */
#include "platform/win32/file_access.h"

#include <sddl.h>

#include <vector>

namespace platform::win32 {
namespace {

// Builds the well-known SID with no domain, in a buffer sized for the largest SID; a failed build
// matches nothing.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// TrustedInstaller, the service that owns the system's own files.
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1851280622-2463895731";

bool IsTrustedInstaller(PSID sid) {
  PSID installer = nullptr;
  // A failed conversion means the account is not taken for the installer, so it gets reported.
  if (!::ConvertStringSidToSidA(kTrustedInstaller, &installer)) return false;
  bool same = ::EqualSid(sid, installer);
  ::LocalFree(installer);
  return same;
}

bool IsSystemAccount(PSID sid, bool installerToo) {
  // `installerToo` is false for readers and true for writers and owners.
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         (installerToo && IsTrustedInstaller(sid));
}

constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// FILE_WRITE_DATA and FILE_APPEND_DATA are, in a directory, adding a file
// and adding a folder.
constexpr ACCESS_MASK kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The first allowing entry of `dacl` with a right of `rights` for an
// account other than `self` and the system's own.
std::string OtherAccount(const ACL* dacl, PSID self, ACCESS_MASK rights, bool installerTrusted) {
  // A null DACL allows everyone every access.
  if (dacl == nullptr) return "Everyone";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &entry)) continue;
    const ACE_HEADER& header = *static_cast<const ACE_HEADER*>(entry);
    // Inherit-only entries apply to children, not to this object.
    if (header.AceFlags & INHERIT_ONLY_ACE) continue;
    // Only allowing entries are looked at; denying entries are passed over.
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE && header.AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    // Both kinds lay out header, mask, then the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & rights) == 0) continue;
    PSID sid = &allowed->SidStart;
    // With a null `self`, every account outside the system's own is reported.
    if ((self != nullptr && ::EqualSid(sid, self)) || IsSystemAccount(sid, installerTrusted)) continue;
    return NameOf(sid);
  }
  // Empty when no other account has any of `rights`.
  return {};
}

}  // namespace

std::string NameOf(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    std::wstring wide = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminating null, so at least one byte is kept.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    // Cuts the string at the first null, removing the terminator the conversion wrote.
    text.resize(std::char_traits<char>::length(text.c_str()));
    if (!text.empty()) return text;
  }
  char* text = nullptr;
  std::string sidText = "an unknown account";
  if (::ConvertSidToStringSidA(sid, &text)) {
    sidText = text;
    ::LocalFree(text);
  }
  return sidText;
}

std::string OtherReader(const ACL* dacl, PSID self) {
  return OtherAccount(dacl, self, kReadOrChange, /*installerTrusted=*/false);
}

std::string OtherWriter(const ACL* dacl, PSID self) {
  return OtherAccount(dacl, self, kChange, /*installerTrusted=*/true);
}

bool TrustedOwner(PSID owner, PSID self) {
  return owner != nullptr && ((self != nullptr && ::EqualSid(owner, self)) || IsSystemAccount(owner, true));
}

PSID ProcessUser(std::string& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size, '\0');
  bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  // The SID points into `buffer`; it stays valid only while that buffer is neither changed nor
  // destroyed.
  return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

}  // namespace platform::win32
