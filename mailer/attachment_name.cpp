#include "mailer/attachment_name.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "mailer/attachment_part.h"
#include "mailer/encoded_words.h"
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

bool NeedsEncoding(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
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
  if (!NeedsEncoding(name)) {
    return type + "; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" + name + "\"\n";
  }
  // Encoded words are ASCII without quotes; an ASCII name keeps its own
  // characters, escaped.
  std::string words = HeaderText(name, 7);
  if (words == name) words = QuoteEscaped(name);
  return type + ";\n name=\"" + words + "\"\nContent-Disposition: attachment" + ExtendedFilename(name) + "\n";
}

void RefuseUnsafeAttachmentName(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), IsControl)) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (IsControl(c) || c == '\\') {
      shown += c == '\\' ? std::string("\\\\") : std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      shown += c;
    }
  }
  throw MailerFailure(FailureKind::kAttachmentNameUnsafe, shown);
}

}  // namespace mailer
