// Cuts a text into tokens at one-character delimiters, keeping its own
// position between calls, so that one pass can change delimiters from token
// to token (a form's names end at "=", its values at "&").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // Skips any `delimiter` characters at the position, then returns the text
  // up to the next `delimiter` or the end, and moves past that delimiter.
  // Empty tokens never occur: when only delimiters or nothing remain there is
  // no token.
  std::optional<std::string_view> Next(char delimiter) {
    std::size_t start = text_.find_first_not_of(delimiter, position_);
    if (start == std::string::npos) {
      position_ = text_.size();
      return std::nullopt;
    }
    std::size_t end = text_.find(delimiter, start);
    if (end == std::string::npos) end = text_.size();
    position_ = end == text_.size() ? end : end + 1;
    return std::string_view(text_).substr(start, end - start);
  }

  // The character at the position, or '\0' at the end of the text.
  char Peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

  // Replaces the character at the position (nothing at the end of the text).
  void Overwrite(char c) {
    if (position_ < text_.size()) text_[position_] = c;
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
};

}  // namespace gateway
