// The temporary recipient list on Windows: a new file in the temporary
// directory, readable by the user alone, opened by no one else, and deleted
// by the system when its one handle closes, whichever way the run ends.
#include "platform/temp_file.h"

#include <windows.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// A security descriptor whose access list grants the current user, and
// nobody else, full access to the file.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) throw win32::LastError("OpenProcessToken");
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    BOOL ok = ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) throw win32::LastError("GetTokenInformation");
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        // Protected: nothing is inherited from the directory's access list.
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      throw win32::LastError("cannot make a private access list");
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

std::string HexSuffix(unsigned long long value) {
  const char* digits = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 15];
  return text;
}

}  // namespace

std::string TempDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length >= MAX_PATH + 2) return ".";
  std::string dir = win32::Utf8(std::wstring_view(buffer, length));
  if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

TempFile::TempFile(const std::string& prefix) : directory_(TempDirectory()) {
  OwnerOnly security;
  // A name that is taken is passed over; CREATE_NEW never opens an existing
  // file. No sharing: while it lives, nobody else opens it, and it is
  // deleted when its one handle closes.
  unsigned long long seed = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^ ::GetTickCount64();
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 1000 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    std::string path = JoinPath(directory_, prefix + HexSuffix(seed + attempt * 7919ULL) + ".tmp");
    HANDLE handle = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = File::Own(reinterpret_cast<File::Native>(handle));
      return;
    }
    error = ::GetLastError();
  }
  throw std::system_error(static_cast<int>(error), win32::Category(),
                          "cannot create a temporary file in " + directory_);
}

void TempFile::Write(const std::string& data) {
  try {
    file_.WriteAll(data);
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot write a temporary file in " + directory_);
  }
}

// Read back through the same handle: no other can open the file.
File TempFile::ReadBack() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(file_.native()), start, nullptr, FILE_BEGIN)) {
    throw win32::LastError("cannot read back a temporary file in " + directory_);
  }
  return File::Borrow(file_.native());
}

}  // namespace platform
