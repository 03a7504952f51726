// Settings trust on Windows: the owner and the access list of the file and
// of the folder that holds it.
#include "platform/settings_trust.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/win32/error.h"
#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// What mends it: the system's accounts and this one keep full control,
// every other account may only read (the velomar a web server starts runs
// as another account and reads the settings directory's file).
std::string Fix(const std::string& path, bool directory) {
  std::string inherit = directory ? "(OI)(CI)" : "";
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:" + inherit + "F\" SYSTEM:" + inherit +
         "F Administrators:" + inherit + "F Users:" + inherit + "RX";
}

std::optional<UntrustedSettings> Judge(const std::string& path, bool holder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(win32::Wide(path).c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                     nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    // Settings whose owner cannot be told are not to be trusted either.
    return UntrustedSettings{path, holder, "its access list cannot be read: " + win32::Message(rc), Fix(path, holder)};
  }
  std::string self;
  PSID user = win32::ProcessUser(self);
  std::string ownerName = owner != nullptr ? win32::NameOf(owner) : "none";
  std::optional<UntrustedSettings> untrusted;
  if (!win32::TrustedOwner(owner, user)) {
    untrusted = UntrustedSettings{path, holder, "owner " + ownerName, Fix(path, holder)};
  } else if (std::string writer = win32::OtherWriter(dacl, user); !writer.empty()) {
    untrusted = UntrustedSettings{path, holder, "owner " + ownerName + ", " + writer + " may change it",
                                  Fix(path, holder)};
  }
  ::LocalFree(descriptor);
  return untrusted;
}

std::string Directory(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  // "C:\velomar.ini" is in "C:\", not in "C:".
  if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

}  // namespace

std::optional<UntrustedSettings> SettingsChangeableByOthers(const std::string& path) {
  if (auto untrusted = Judge(Directory(path), true)) return untrusted;
  return Judge(path, false);
}

}  // namespace platform
