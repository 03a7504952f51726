// Quoted-printable (RFC 2045 6.7) for the text velomar and telvo label
// themselves: what arrives is what was typed, whatever its bytes and line
// lengths, through any relay. Shared by both programs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mailer {

// The longest line RFC 5321 4.5.3.1.6 lets through, without its CRLF.
inline constexpr std::size_t kMaxTextLine = 998;

// Whether `text` (lines ending in "\n") may go labelled 7bit: no byte above
// 127, no NUL, no CR that is not part of a line end, every line at most
// kMaxTextLine bytes.
bool IsSevenBitText(std::string_view text);

// IsSevenBitText for text that arrives in pieces of any size.
class SevenBitCheck {
 public:
  void Add(std::string_view piece);
  bool sevenBit() const { return sevenBit_; }

 private:
  bool sevenBit_ = true;
  std::size_t lineLength_ = 0;
};

// A streaming encoder. Input lines end in "\n" (a hard line break, which
// stays "\n"); the text may arrive in pieces of any size. Output lines,
// soft breaks ("=" at the end) included, are at most 76 characters; "=",
// control bytes, bytes above 126 and a blank before a line end are "=XX".
class QuotedPrintableEncoder {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit QuotedPrintableEncoder(Sink sink) : sink_(std::move(sink)) {}

  void Write(std::string_view text);
  // Writes what is held back (a last blank); the last line stays as open
  // as the input left it.
  void Finish();

 private:
  void Put(std::string_view token);
  void PutEncoded(unsigned char byte);
  void Drain();

  Sink sink_;
  std::string out_;
  std::size_t column_ = 0;
  int pendingBlank_ = -1;  // a blank whose successor decides its form
};

// The whole of `text` encoded, for text held in memory.
std::string QuotedPrintable(std::string_view text);

}  // namespace mailer
