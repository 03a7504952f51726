#include "mailer/quoted_printable.h"

namespace mailer {
namespace {

// 76 characters a line (RFC 2045 6.7 rule 5), one of them kept for the "="
// of a soft break.
constexpr std::size_t kMaxContent = 75;
constexpr std::size_t kDrainAt = 16 * 1024;

bool IsLiteral(unsigned char c) { return c >= 33 && c <= 126 && c != '='; }

}  // namespace

bool IsSevenBitText(std::string_view text) {
  SevenBitCheck check;
  check.Add(text);
  return check.sevenBit();
}

void SevenBitCheck::Add(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size() && sevenBit_; ++i) {
    auto c = static_cast<unsigned char>(piece[i]);
    if (c == '\n') {
      lineLength_ = 0;
      continue;
    }
    if (c == 0 || c >= 0x80 || c == '\r' || ++lineLength_ > kMaxTextLine) sevenBit_ = false;
  }
}

void QuotedPrintableEncoder::Put(std::string_view token) {
  if (column_ + token.size() > kMaxContent) {
    out_ += "=\n";
    column_ = 0;
  }
  out_ += token;
  column_ += token.size();
}

void QuotedPrintableEncoder::PutEncoded(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char token[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
  Put(std::string_view(token, 3));
}

void QuotedPrintableEncoder::Write(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (pendingBlank_ >= 0) {
      // A blank at the end of a line would be stripped on the way.
      if (c == '\n') {
        PutEncoded(static_cast<unsigned char>(pendingBlank_));
      } else {
        const char blank = static_cast<char>(pendingBlank_);
        Put(std::string_view(&blank, 1));
      }
      pendingBlank_ = -1;
    }
    if (c == '\n') {
      out_ += '\n';
      column_ = 0;
    } else if (c == ' ' || c == '\t') {
      pendingBlank_ = c;
    } else if (IsLiteral(c)) {
      Put(std::string_view(&ch, 1));
    } else {
      PutEncoded(c);
    }
  }
  if (out_.size() >= kDrainAt) Drain();
}

void QuotedPrintableEncoder::Finish() {
  // The text's last line has no line end: its last blank goes encoded, so
  // that a writer that ends the line cannot leave it trailing.
  if (pendingBlank_ >= 0) PutEncoded(static_cast<unsigned char>(pendingBlank_));
  pendingBlank_ = -1;
  Drain();
}

void QuotedPrintableEncoder::Drain() {
  if (!out_.empty()) sink_(out_);
  out_.clear();
}

std::string QuotedPrintable(std::string_view text) {
  std::string encoded;
  QuotedPrintableEncoder encoder([&encoded](std::string_view bytes) { encoded += bytes; });
  encoder.Write(text);
  encoder.Finish();
  return encoded;
}

}  // namespace mailer
