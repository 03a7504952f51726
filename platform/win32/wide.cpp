/*
 * Converts between the UTF-8 the program carries and the UTF-16 the system's "W" calls take. Each
 * direction asks Win32 for the needed length, sizes the buffer to it, then converts into it. Empty
 * text gives an empty string.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>

namespace platform::win32 {

namespace {

// MultiByteToWideChar for one code page; false when `flags` make it refuse
// the text.
bool Convert(UINT codePage, DWORD flags, std::string_view text, std::wstring& out) {
  // The Win32 calls take the length as an int, so longer text cannot be passed whole.
  if (text.size() > INT_MAX) return false;
  int length = static_cast<int>(text.size());
  int needed = ::MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  out.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(codePage, flags, text.data(), length, out.data(), needed) == needed;
}

}  // namespace

std::wstring Wide(std::string_view text) {
  std::wstring out;
  if (text.empty()) return out;
  if (Convert(CP_UTF8, MB_ERR_INVALID_CHARS, text, out)) return out;
  // Reached when strict UTF-8 refused the bytes, such as a lone "\xE9". Without the error flag
  // they are read in the ANSI code page.
  if (Convert(CP_ACP, 0, text, out)) return out;
  // Returns a fresh empty string rather than `out`, which a failed attempt may have resized.
  return {};
}

std::string Utf8(std::wstring_view text) {
  std::string out;
  if (text.empty() || text.size() > INT_MAX) return out;
  int length = static_cast<int>(text.size());
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return out;
  out.resize(static_cast<std::size_t>(needed));
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace platform::win32
