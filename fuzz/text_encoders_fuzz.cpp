// Fuzz target: every encoder the mailer writes header and body text with,
// each checked by a round trip through a decoder written here from the
// standard rules (not from the encoders): RFC 2047 encoded words (subject,
// sender name), quoted phrases (sender name), RFC 2231 and 2047 attachment
// names, and quoted-printable text. What the decoder makes of the output
// must be the input, and every line must stay within its limit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailer/attachment_name.h"
#include "mailer/encoded_words.h"
#include "mailer/failure.h"
#include "mailer/quoted_printable.h"
#include "platform/utf8.h"
#include "tests/base64_decoder.h"

namespace {

using fuzz::Require;

// A char above '~' is rejected, and so is any byte from 0x80 up: plain char is signed on the usual
// platforms, so such bytes compare below ' '.
bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

// Gives -1 for anything that is not a hexadecimal digit; callers check for a negative value before
// using it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The result always has at least one element: an empty text gives one empty line, and a trailing
// separator gives an empty last line, so "a\nb\n" split on "\n" is "a", "b", "".
std::vector<std::string> SplitLines(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(end, start);
    if (at == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, at - start));
    start = at + end.size();
  }
}

// RFC 2047 6.2: a run of encoded words separated by folding white space;
// the white space between two words is not part of the text.
std::string DecodeWords(std::string_view text) {
  // The decoded bytes of every word are appended as they are, with no charset conversion, so the
  // comparison with the input is byte for byte.
  std::string decoded;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at == text.size()) break;
    Require(text.substr(at, 2) == "=?", "an encoded word opens with =?");
    std::size_t charsetEnd = text.find('?', at + 2);
    Require(charsetEnd != std::string_view::npos, "an encoded word names its charset");
    std::string_view charset = text.substr(at + 2, charsetEnd - at - 2);
    Require(charset == "UTF-8" || charset == "windows-1252", "a known charset");
    Require(text.substr(charsetEnd, 3) == "?B?", "base64 words");
    std::size_t payloadEnd = text.find("?=", charsetEnd + 3);
    Require(payloadEnd != std::string_view::npos, "an encoded word closes with ?=");
    // The 75 counts the whole word from "=?" through "?=", charset and payload included.
    Require(payloadEnd + 2 - at <= 75, "an encoded word is at most 75 characters");
    auto bytes = base64_check::Decoded(text.substr(charsetEnd + 3, payloadEnd - charsetEnd - 3));
    Require(bytes.has_value(), "the payload is base64");
    // Each UTF-8 word must be valid UTF-8 on its own, so no character may be split across two
    // words.
    if (charset == "UTF-8") Require(platform::IsUtf8(*bytes), "a UTF-8 word holds whole characters");
    decoded += *bytes;
    at = payloadEnd + 2;
  }
  return decoded;
}

// Header text in its field: plain printable ASCII as it is, else words.
void CheckHeaderText(std::string_view input, std::size_t lead) {
  // Output equal to the input counts as a pass-through only when the input is printable ASCII; any
  // other output must be encoded words.
  std::string out = mailer::HeaderText(input, lead);
  if (out == input && IsPrintableAscii(input)) return;
  Require(DecodeWords(out) == input, "encoded words decode to the text");
  std::vector<std::string> lines = SplitLines(out, "\r\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only lines after the first are folds, and each must begin with a blank and carry more than
    // that blank.
    Require(i == 0 || (lines[i].size() > 1 && lines[i][0] == ' '), "a folded line starts with one blank");
    // The first line shares its 76 characters with the field name before it, counted as `lead` but
    // at most 49: for lead 60 the first line may hold 76 - 49 = 27 characters.
    Require((i == 0 ? lines[i].size() + std::min<std::size_t>(lead, 49) : lines[i].size()) <= 76,
            "a header text line is at most 76 characters");
  }
}

// RFC 5322 3.2.4 quoted string, or an atom phrase, or encoded words.
void CheckDisplayName(std::string_view input) {
  // The result must take one of three forms, tried in order: a quoted string, a bare atom phrase,
  // or encoded words.
  std::string out = mailer::DisplayName(input, 6);
  if (!out.empty() && out.front() == '"') {
    Require(out.size() >= 2 && out.back() == '"', "a quoted string ends in a quote");
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      Require(out[i] != '"', "no bare quote inside a quoted string");
      // A backslash escapes the character after it, which is taken literally even when it is a
      // quote.
      if (out[i] == '\\') ++i;
      Require(i + 1 < out.size(), "an escape never eats the closing quote");
      unquoted += out[i];
    }
    Require(unquoted == input, "the quoted string is the name");
    return;
  }
  if (out == input && IsPrintableAscii(input)) {
    // A name left bare must contain none of the specials below; any of them would force quoting or
    // encoding.
    Require(input.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos, "an unquoted name has no specials");
    return;
  }
  Require(DecodeWords(out) == input, "the name's encoded words decode to it");
}

// Unfolds a header block ("\n" line ends, continuation lines start with a
// blank) into fields.
std::vector<std::string> Fields(const std::string& block) {
  std::vector<std::string> fields;
  // Splitting on "\n" and then dropping a trailing '\r' accepts both "\n" and "\r\n" line ends.
  for (const std::string& line : SplitLines(block, "\n")) {
    if (line.empty()) continue;
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // A line that starts with a blank is joined to the field before it, blank included. The
    // first-character test cannot run past the end, because empty lines are skipped.
    if (text[0] == ' ' && !fields.empty()) {
      fields.back() += text;
    } else {
      fields.push_back(text);
    }
  }
  return fields;
}

// The value of parameter `name` (quoted string unquoted), or "" when absent.
std::vector<std::pair<std::string, std::string>> Parameters(const std::string& field) {
  // Returns every parameter after the first ';' as a (name, value) pair, in order, duplicates
  // kept; a quoted value is returned with its quotes and backslash escapes removed.
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t at = field.find(';');
  while (at != std::string::npos) {
    ++at;
    while (at < field.size() && field[at] == ' ') ++at;
    std::size_t equals = field.find('=', at);
    Require(equals != std::string::npos, "a parameter has a value");
    std::string name = field.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (at < field.size() && field[at] == '"') {
      for (++at; at < field.size() && field[at] != '"'; ++at) {
        // A backslash makes the next character literal; the check after it fails if the backslash
        // was the last character of the field.
        if (field[at] == '\\') ++at;
        Require(at < field.size(), "a quoted value is closed");
        value += field[at];
      }
      Require(at < field.size(), "a quoted value ends in a quote");
      ++at;
    } else {
      std::size_t end = field.find(';', at);
      value = field.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? field.size() : end;
    }
    parameters.emplace_back(name, value);
    at = field.find(';', at);
  }
  return parameters;
}

std::string PercentDecoded(std::string_view text) {
  // Each "%XX" becomes one byte and every other character passes through; a '%' without two
  // hexadecimal digits after it fails the check.
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    Require(i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0, "%XX");
    decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return decoded;
}

// A name that shows as something else: a C0 control or DEL anywhere; in
// UTF-8, a C1 control (U+0080-U+009F) or a bidirectional one (U+202A-U+202E,
// U+2066-U+2069).
bool ShowsOtherwise(std::string_view name) {
  for (char c : name) {
    // This test comes first, so a name that is not valid UTF-8 is still caught when it holds C0
    // controls or DEL.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  if (!platform::IsUtf8(name)) return false;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = platform::Utf8CharacterLength(name, at);
    // The lead byte's mask depends on the sequence length, and each continuation byte then adds
    // its low six bits. For example, E2 80 AE gives 0x2 << 12 | 0x0 << 6 | 0x2E = 0x202E.
    unsigned point = static_cast<unsigned char>(name[at]) & (length == 1 ? 0x7F : length == 2 ? 0x1F : 0x0F);
    for (std::size_t i = 1; i < length; ++i) point = point << 6 | (static_cast<unsigned char>(name[at + i]) & 0x3F);
    if ((point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
        (point >= 0x2066 && point <= 0x2069)) {
      return true;
    }
    at += length;
  }
  return false;
}

// RFC 2231 3 and 4: filename*= or filename*0*=, filename*1*= ... joined.
void CheckAttachmentName(const std::string& input) {
  // A name must be refused exactly when `control` is set; a refusal ends the check, and nothing
  // else is examined for it.
  bool control = ShowsOtherwise(input);
  try {
    mailer::RefuseUnsafeAttachmentName(input);
    Require(!control, "a name with control characters is refused");
  } catch (const mailer::MailerFailure&) {
    Require(control, "only a name with control characters is refused");
    return;
  }
  std::string block = mailer::AttachmentFields(input, {});
  for (char c : block) Require(c == '\n' || c == '\r' || (c >= ' ' && c <= '~'), "the part header is ASCII");
  std::vector<std::string> fields = Fields(block);
  // After unfolding, the block must hold exactly two fields; fields[0] is read for name= and
  // fields[1] for filename.
  Require(fields.size() == 2, "two fields: Content-Type and Content-Disposition");
  bool ascii = true;
  for (char c : input) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (const std::string& line : SplitLines(block, "\n")) {
    // An ASCII name stays one quoted string, which no fold may split.
    bool quotedName = ascii && line.rfind(" name=\"", 0) == 0;
    if (!line.empty() && line[0] == ' ' && !quotedName) {
      Require(line.size() <= 78, "a parameter line is at most 78 characters");
    }
    Require(line.size() <= 998, "a header line is at most 998 characters");
  }
  std::string typeName, filename, extended;
  std::vector<std::string> pieces;
  for (const auto& [name, value] : Parameters(fields[0])) {
    if (name == "name") typeName = value;
  }
  for (const auto& [name, value] : Parameters(fields[1])) {
    if (name == "filename") filename = value;
    if (name == "filename*") extended = value;
    // Matches "filename*0*", "filename*1*" and so on; the length test leaves out "filename*" (9
    // characters) and "filename**" (10 characters).
    if (name.rfind("filename*", 0) == 0 && name.size() > 10 && name.back() == '*') {
      // Each piece's number must equal the count of pieces before it, so pieces have to arrive as
      // 0, 1, 2 in order, with none missing.
      Require(name == "filename*" + std::to_string(pieces.size()) + "*", "pieces numbered in order");
      pieces.push_back(value);
    }
  }
  if (!pieces.empty()) {
    // Pieces are appended after any value already taken from a single "filename*".
    for (const auto& piece : pieces) extended += piece;
  }
  const bool looksEncoded = input.find("=?") != std::string::npos;
  // Without an extended value, both the name= and filename= parameters must be the input exactly,
  // and the input must not contain "=?".
  if (extended.empty()) {
    Require(filename == input && typeName == input, "a plain name stands quoted as it is");
    Require(!looksEncoded, "a name a reader would decode never stands as it is");
    return;
  }
  std::size_t quote = extended.find("''");
  Require(quote != std::string::npos, "charset''value");
  std::string charset = extended.substr(0, quote);
  Require(charset == "UTF-8" || charset == "windows-1252", "a known charset");
  Require(PercentDecoded(extended.substr(quote + 2)) == input, "filename* decodes to the name");
  // name= is also checked as encoded words whenever the name is not ASCII, contains "=?", or does
  // not appear there as it is.
  if (!ascii || looksEncoded || typeName != input) {
    Require(DecodeWords(typeName) == input, "name= decodes to the name");
  }
}

// RFC 2045 6.7: soft breaks removed, =XX decoded, nothing trailing.
std::string DecodeQuotedPrintable(const std::string& encoded) {
  std::string decoded;
  // Lines are split on "\n" only; a '\r' left at a line end would fail the printable-character
  // check below.
  std::vector<std::string> lines = SplitLines(encoded, "\n");
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    Require(line.size() <= 76, "a quoted-printable line is at most 76 characters");
    Require(line.empty() || (line.back() != ' ' && line.back() != '\t'), "no blank ends a line");
    bool soft = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      Require(c == ' ' || c == '\t' || (c > ' ' && c <= '~'), "only printable characters and blanks");
      if (c != '=') {
        decoded += c;
        continue;
      }
      // An '=' as the last character of a line is a soft break: nothing is added for it, and the
      // line end after it is dropped.
      if (i + 1 == line.size()) {
        soft = true;
        break;
      }
      Require(i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0, "=XX");
      // Digits and 'A' to 'F' all lie below 'a', so this refuses lower-case hexadecimal digits.
      Require(line[i + 1] < 'a' && line[i + 2] < 'a', "upper-case hex");
      decoded += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
    }
    // A hard line end becomes "\n" in the output; no newline is added after the final line.
    if (!soft && n + 1 < lines.size()) decoded += '\n';
    Require(!soft || n + 1 < lines.size(), "a soft break is followed by a line");
  }
  return decoded;
}

void CheckQuotedPrintable(std::string_view input, std::size_t cut) {
  std::string whole = mailer::QuotedPrintable(input);
  Require(DecodeQuotedPrintable(whole) == input, "quoted-printable decodes to the text");
  // The same text in two pieces, as the body arrives, encodes the same.
  std::string streamed;
  mailer::QuotedPrintableEncoder encoder([&streamed](std::string_view bytes) { streamed += bytes; });
  // The cut is clamped so that both substr calls stay in range, even when the cut is 0 or the
  // input is empty.
  cut = std::min(cut, input.size());
  encoder.Write(input.substr(0, cut));
  encoder.Write(input.substr(cut));
  encoder.Finish();
  Require(streamed == whole, "pieces encode as the whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte sets the parameters and the rest is the text, so an empty input is skipped.
  if (size < 1) return 0;
  // For example, a first byte of 200 gives a lead of 200 % 80 = 40 and a cut at 200 * 7 = 1400.
  const std::size_t lead = data[0] % 80;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckQuotedPrintable(text, data[0] * 7);
  // Only quoted-printable body text is checked at any length; the header checks run on texts of up
  // to 1024 bytes.
  if (text.size() > 1024) return 0;  // header values are short
  CheckHeaderText(text, lead);
  CheckDisplayName(text);
  CheckAttachmentName(std::string(text));
  return 0;
}
