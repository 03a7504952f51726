#include "mailer/encoded_words.h"

#include <algorithm>

#include "mailer/base64.h"
#include "platform/utf8.h"

namespace mailer {
namespace {

constexpr std::size_t kMaxWord = 75;  // RFC 2047 2
constexpr std::size_t kMaxLine = 76;

// Printable ASCII and blanks only: such text goes as it is.
bool IsPlain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == ' ' || (byte > ' ' && byte < 0x7f);
  });
}

}  // namespace

std::string HeaderText(std::string_view text, std::size_t lead) {
  return IsPlain(text) ? std::string(text) : EncodedWords(text, lead);
}

std::string EncodedWords(std::string_view text, std::size_t lead) {
  const bool utf8 = platform::IsUtf8(text);
  const std::string open = utf8 ? "=?UTF-8?B?" : "=?windows-1252?B?";
  const std::string close = "?=";
  const std::size_t overhead = open.size() + close.size();
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    bool first = result.empty();
    // A folded line starts with one blank. The first line's word gets what
    // the field name leaves, but room for at least two groups.
    std::size_t room = first ? std::max(kMaxLine - std::min(lead, kMaxLine), overhead + 8) : kMaxLine - 1;
    std::size_t maxBytes = (std::min(room, kMaxWord) - overhead) / 4 * 3;
    std::size_t end = at;
    while (end < text.size()) {
      std::size_t length = utf8 ? platform::Utf8CharacterLength(text, end) : 1;
      if (end + length - at > maxBytes) break;
      end += length;
    }
    if (!first) result += "\r\n ";
    result += open + Base64(text.substr(at, end - at)) + close;
    at = end;
  }
  return result;
}

std::string DisplayName(std::string_view name, std::size_t lead) {
  if (!IsPlain(name)) return HeaderText(name, lead);
  static constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";
  if (name.find_first_of(kSpecials) == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace mailer
