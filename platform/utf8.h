// Telling ASCII, UTF-8 and other bytes apart. Both programs label text they
// did not write themselves by these rules, so a FaxGram typed into the form
// and a report piped into the mailer are named alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The length of the well-formed UTF-8 character at `at` (1 for ASCII), or 0
// when none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF (RFC 3629 4).
std::size_t Utf8CharacterLength(std::string_view text, std::size_t at);

// True when `text` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);

// Nothing for plain ASCII; "utf-8" for text that is valid UTF-8; else
// "windows-1252", what browsers and Windows tools write when they declare
// nothing.
std::optional<std::string_view> TextCharset(std::string_view text);

// TextCharset for text that arrives in pieces of any size: a character may
// be split between two of them.
class CharsetFinder {
 public:
  void Add(std::string_view piece);
  // TextCharset of all the pieces together.
  std::optional<std::string_view> Charset() const;

 private:
  bool ascii_ = true;
  bool utf8_ = true;
  std::string tail_;  // an unfinished character at the end of the last piece
};

}  // namespace platform
