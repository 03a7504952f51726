#include "mailer/attachment_name.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "mailer/attachment_part.h"
#include "mailer/encoded_words.h"
#include "mailer/escaped_text.h"
#include "mailer/failure.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace mailer {
namespace {

// A folded parameter line: one blank, the parameter, ";" when more follow.
constexpr std::size_t kMaxLine = 78;

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
    {"pdf", "application/pdf"},
    {"ps", "application/postscript"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"txt", "text/plain"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"odt", "application/vnd.oasis.opendocument.text"},
}};

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// RFC 5322 2.1.1: no header line is longer, its CRLF not counted.
constexpr std::size_t kMaxHeaderLine = 998;

bool IsAscii(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A name that looks like encoded words ("=?UTF-8?Q?=2E=2E=2Fx?=") is
// decoded by readers even between quotes, into another name.
bool LooksEncoded(std::string_view name) { return name.find("=?") != std::string_view::npos; }

bool NeedsEncoding(std::string_view name) {
  return LooksEncoded(name) || std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x7f || c == '"' || c == '\\';
  });
}

// RFC 2231 attribute-char: anything printable but specials, "*", "'" and "%".
bool IsAttributeChar(char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=*'% ";
  return c > ' ' && c < 0x7f && kSpecials.find(c) == std::string_view::npos;
}

// The name's characters, each byte either itself or "%XX"; a UTF-8
// character stays one piece, so no reader sees half of one.
std::vector<std::string> PercentPieces(std::string_view name, bool utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> pieces;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    bool continues = utf8 && byte >= 0x80 && byte < 0xC0 && !pieces.empty();
    if (!continues) pieces.emplace_back();
    if (IsAttributeChar(c)) {
      pieces.back() += c;
    } else {
      pieces.back() += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return pieces;
}

// `filename*=charset''...`, or numbered pieces `filename*0*=` ... when one
// line would be too long; each parameter on a line of its own, after ";".
std::string ExtendedFilename(const std::string& name) {
  const bool utf8 = platform::IsUtf8(name);
  const std::string start = std::string(utf8 ? "UTF-8" : "windows-1252") + "''";
  std::vector<std::string> pieces = PercentPieces(name, utf8);
  std::string whole = start;
  for (const auto& piece : pieces) whole += piece;
  if (std::string_view(" filename*=").size() + whole.size() <= kMaxLine) return ";\n filename*=" + whole;
  std::vector<std::string> values{start};
  for (const auto& piece : pieces) {
    // " filename*NN*=" before the value and ";" after it.
    std::size_t lead = 12 + std::to_string(values.size() - 1).size();
    if (lead + values.back().size() + piece.size() + 1 > kMaxLine) values.emplace_back();
    values.back() += piece;
  }
  std::string result;
  for (std::size_t i = 0; i < values.size(); ++i) {
    result += ";\n filename*" + std::to_string(i) + "*=" + values[i];
  }
  return result;
}

// name= for readers that know no filename*=: an ASCII name quoted, '"'
// and '\' escaped, when that fits its line; else encoded words, which
// fold and which every reader decodes to the name itself.
std::string TypeName(const std::string& name) {
  if (IsAscii(name) && !LooksEncoded(name)) {
    std::string quoted = QuoteEscaped(name);
    if (std::string_view(" name=\"\"").size() + quoted.size() <= kMaxHeaderLine) return quoted;
  }
  return EncodedWords(name, 7);
}

}  // namespace

std::string ContentTypeFor(std::string_view name, const std::string& charset) {
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [known, type] : kTypes) {
      if (extension != known) continue;
      if (known == "txt" && !charset.empty()) return std::string(type) + "; charset=" + charset;
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string AttachmentFields(const std::string& name, const std::string& charset) {
  const std::string type = "Content-Type: " + ContentTypeFor(name, charset);
  const std::string plainType = type + "; name=\"" + name + "\"";
  const std::string plainDisposition = "Content-Disposition: attachment; filename=\"" + name + "\"";
  if (!NeedsEncoding(name) && plainType.size() <= kMaxHeaderLine && plainDisposition.size() <= kMaxHeaderLine) {
    return plainType + "\n" + plainDisposition + "\n";
  }
  return type + ";\n name=\"" + TypeName(name) + "\"\nContent-Disposition: attachment" + ExtendedFilename(name) +
         "\n";
}

void RefuseUnsafeAttachmentName(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), IsControl) && !HoldsUnicodeControl(name)) return;
  throw MailerFailure(FailureKind::kAttachmentNameUnsafe, EscapedText(name));
}

}  // namespace mailer
