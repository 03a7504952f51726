/*
 * Escapes text for a terminal or log line by walking it one character at a time. Whether the text
 * is valid UTF-8 is decided once for the whole string: if it is, characters are whole UTF-8
 * sequences; if not, each byte is its own character. IsControl picks the control test to match,
 * and HoldsUnicodeControl reuses the same UTF-8 test.
 */
#include "mailer/escaped_text.h"

#include "platform/utf8.h"

namespace mailer {
namespace {

// One whole UTF-8 character that is a C1 or a bidirectional control.
bool IsUnicodeControl(std::string_view character) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(character[i]); };
  // C2 80 to C2 9F encodes U+0080 to U+009F.
  if (character.size() == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
  if (character.size() != 3 || byte(0) != 0xE2) return false;
  // E2 80 AA..AE is U+202A..U+202E; E2 81 A6..A9 is U+2066..U+2069.
  return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
         (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

bool IsControl(std::string_view character, bool utf8) {
  auto first = static_cast<unsigned char>(character[0]);
  if (first < 0x20 || first == 0x7f) return true;
  return utf8 ? IsUnicodeControl(character) : first >= 0x80 && first <= 0x9F;
}

}  // namespace

std::string EscapedText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool utf8 = platform::IsUtf8(text);
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8 ? platform::Utf8CharacterLength(text, at) : 1;
    std::string_view character = text.substr(at, length);
    if (IsControl(character, utf8)) {
      for (char c : character) {
        auto byte = static_cast<unsigned char>(c);
        // An ESC byte, 0x1B, becomes \x1B: the high nibble 1 and the low nibble B index kHex.
        escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      }
    } else if (character == "\\") {
      escaped += "\\\\";
    } else {
      escaped += character;
    }
    at += length;
  }
  return escaped;
}

bool HoldsUnicodeControl(std::string_view text) {
  if (!platform::IsUtf8(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = platform::Utf8CharacterLength(text, at);
    if (IsUnicodeControl(text.substr(at, length))) return true;
    at += length;
  }
  return false;
}

}  // namespace mailer
