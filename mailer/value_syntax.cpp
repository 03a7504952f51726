/*
 * Pure syntax predicates over bytes for addresses and their parts. One checks envelope addresses
 * for angle brackets, control characters and unquoted spaces. Another accepts a domain as a dotted
 * host name or a bracketed address literal. Two more check tokens and digit strings. Nothing is
 * looked up or changed.
 */
#include "mailer/value_syntax.h"

#include <algorithm>

#include "platform/ascii.h"

namespace mailer {
namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where a leading quoted local part ends (just past its closing quote), or
// 0 when the address does not start with one.
std::size_t QuotedLocalPartEnd(std::string_view address) {
  // A backslash skips the next byte, so an escaped quote does not close. An unclosed quote gives
  // 0: "\"a b@x" returns 0.
  if (address.empty() || address[0] != '"') return 0;
  for (std::size_t i = 1; i < address.size(); ++i) {
    if (address[i] == '\\') {
      ++i;
    } else if (address[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

bool IsLabel(std::string_view label) {
  // 1 to 63 letters, digits or hyphens, with no hyphen at either end.
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) { return IsLetterOrDigit(c) || c == '-'; });
}

bool IsHostName(std::string_view name) {
  // The 253 limit is on the whole name. An empty label fails, so "a..b" and "a.b." are refused.
  if (name.empty() || name.size() > 253) return false;
  for (;;) {
    std::size_t dot = name.find('.');
    if (!IsLabel(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

// Four decimal numbers of 0 to 255, dotted.
bool IsDottedQuad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 4 && IsDigit(text[digits])) value = value * 10 + (text[digits++] - '0');
    // Reading stops after 4 digits, so "1000" fails on its count and "256" fails on its value.
    // "010" passes as 10.
    if (digits == 0 || digits > 3 || value > 255) return false;
    text.remove_prefix(digits);
    if (part < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  // Text after the fourth number is refused: "1.2.3.4.5" fails.
  return text.empty();
}

// [dotted quad] or [IPv6:hex groups, "::", a dotted quad at the end].
bool IsAddressLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  constexpr std::string_view kIpv6 = "IPv6:";
  // The prefix is matched in any case and must be followed by something. Anything else is read as
  // a dotted quad.
  if (inner.size() <= kIpv6.size() || !platform::EqualsIgnoringCase(inner.substr(0, kIpv6.size()), kIpv6)) {
    return IsDottedQuad(inner);
  }
  inner.remove_prefix(kIpv6.size());
  // Only the character set and at least one colon are checked: "[IPv6::1]" passes.
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

}  // namespace

bool IsEnvelopeSafe(std::string_view address) {
  // Refuses '<', '>', bytes below 0x20 and DEL; spaces pass here.
  return std::none_of(address.begin(), address.end(), [](char c) { return c == '<' || c == '>' || IsControl(c); });
}

bool IsSenderAddress(std::string_view address) {
  // The space search starts past a leading quoted part: "\"a b\"@x" passes, "a b@x" fails.
  return IsEnvelopeSafe(address) && address.find(' ', QuotedLocalPartEnd(address)) == std::string_view::npos;
}

bool IsDomain(std::string_view domain) { return IsHostName(domain) || IsAddressLiteral(domain); }

bool IsToken(std::string_view text) {
  // Printable ASCII above space only, none of these specials.
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && c < 0x7f && kSpecials.find(c) == std::string_view::npos;
  });
}

bool IsWholeNumber(std::string_view text) {
  // Empty text fails and there is no length limit.
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

}  // namespace mailer
