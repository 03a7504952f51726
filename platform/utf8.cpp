/*
 * Judges UTF-8 by the byte ranges of well-formed sequences and names a charset from the result.
 * Utf8CharacterLength judges one character, and IsUtf8 walks a whole text with it. CharsetFinder
 * walks pieces, carrying an unfinished character in tail_ into the next Add. TextCharset is a
 * single finder given the whole text.
 */
#include "platform/utf8.h"

namespace platform {
namespace {

bool InRange(std::string_view text, std::size_t at, unsigned low, unsigned high) {
  // A byte past the end counts as out of range, so a truncated sequence yields 0.
  if (at >= text.size()) return false;
  auto byte = static_cast<unsigned char>(text[at]);
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t Utf8CharacterLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  unsigned secondLow = 0x80, secondHigh = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // For example, E0 80 80 is rejected because its second byte must be A0 to BF, and ED A0 80 is
    // rejected because its second byte is above 9F.
    if (lead == 0xE0) secondLow = 0xA0;   // no overlong form
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;   // no overlong form
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (!InRange(text, at + 1, secondLow, secondHigh)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(text, at + i, 0x80, 0xBF)) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = Utf8CharacterLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::optional<std::string_view> TextCharset(std::string_view text) {
  CharsetFinder finder;
  finder.Add(text);
  return finder.Charset();
}

void CharsetFinder::Add(std::string_view piece) {
  if (!utf8_) return;
  std::string joined;
  if (!tail_.empty()) {
    // joined owns the combined bytes that piece then views.
    joined = std::move(tail_) + std::string(piece);
    tail_.clear();
    piece = joined;
  }
  for (std::size_t at = 0; at < piece.size();) {
    std::size_t length = Utf8CharacterLength(piece, at);
    if (length == 0) {
      // Fewer bytes than the longest character: the next piece may finish
      // it. Whatever they are, they are judged again with it (or at the end).
      if (piece.size() - at < 4) {
        tail_ = piece.substr(at);
        return;
      }
      // Once utf8_ is false, every later Add returns at once.
      utf8_ = false;
      return;
    }
    if (length > 1) ascii_ = false;
    at += length;
  }
}

std::optional<std::string_view> CharsetFinder::Charset() const {
  // A leftover tail means the text ended in the middle of a character.
  if (!utf8_ || !tail_.empty()) return "windows-1252";
  if (ascii_) return std::nullopt;
  return "utf-8";
}

}  // namespace platform
