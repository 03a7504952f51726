// A strict base64 decoder (RFC 2045 alphabet, "=" only as padding at the
// very end), written apart from the encoder so that tests and fuzzing can
// check the encoding by decoding it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64_check {

inline int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of `groups` (whole 4-character groups, no line ends); nothing
// when the text is not such an encoding.
inline std::optional<std::string> Decoded(std::string_view groups) {
  if (groups.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < groups.size(); at += 4) {
    bool lastGroup = at + 4 == groups.size();
    std::size_t padding = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      char c = groups[at + i];
      if (c == '=' && lastGroup && i >= 2) {
        ++padding;
        value <<= 6;
        continue;
      }
      int sextet = SextetOf(c);
      if (sextet < 0 || padding > 0) return std::nullopt;
      value = (value << 6) | static_cast<unsigned>(sextet);
    }
    bytes += static_cast<char>(value >> 16);
    if (padding < 2) bytes += static_cast<char>((value >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(value & 0xFF);
  }
  return bytes;
}

}  // namespace base64_check
