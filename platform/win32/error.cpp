#include "platform/win32/error.h"

#include "platform/win32/wide.h"

namespace platform::win32 {

std::string Message(unsigned long code) {
  // The system's text in its own language, which the ANSI code page may not
  // hold.
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? win32::Utf8(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // One line: messages end up inside the programs' own one-line reports.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

namespace {

class SystemCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return Message(static_cast<unsigned long>(code)); }
  // The portable meaning of the codes that callers tell apart (a file that
  // is not there is no fault).
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      default:
        return std::error_condition(code, *this);
    }
  }
};

}  // namespace

const std::error_category& Category() {
  static const SystemCategory category;
  return category;
}

}  // namespace platform::win32
