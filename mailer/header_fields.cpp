/*
 * Builds header fields as whole strings ending in CRLF, giving the name and subject helpers the
 * length of their field prefix. From and To fold onto a continuation line before a piece that
 * would take the line past 78 characters.
 */
#include "mailer/header_fields.h"

#include "mailer/encoded_words.h"

namespace mailer {
namespace {

constexpr std::size_t kFoldAt = 78;  // RFC 5322 2.1.1

// The length of the last line of `text`.
std::size_t LastLineLength(const std::string& text) {
  auto lineEnd = text.rfind('\n');
  // Counts from just after the last LF, so a folded "a\r\n bc" gives 7 - 2 - 1 = 4; text with no
  // LF counts whole.
  return lineEnd == std::string::npos ? text.size() : text.size() - lineEnd - 1;
}

}  // namespace

std::string FromField(const std::string& name, const std::string& address) {
  std::string field = "From: " + DisplayName(name, 6);
  std::string angle = "<" + address + ">";
  // Folds only when the name itself was already folded. For example, a last line of 70, plus the
  // space, plus a 12-character angle address makes 83, which is over 78.
  bool fold = field.find('\n') != std::string::npos && LastLineLength(field) + 1 + angle.size() > kFoldAt;
  return field + (fold ? "\r\n " : " ") + angle + "\r\n";
}

std::string SubjectField(const std::string& subject) { return "Subject: " + HeaderText(subject, 9) + "\r\n"; }

std::string ToField(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return "To: undisclosed-recipients:;\r\n";
  std::string field = "To:";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::string item = addresses[i] + (i + 1 < addresses.size() ? "," : "");
    // The first address never folds, whatever its length.
    bool fold = i > 0 && LastLineLength(field) + 1 + item.size() > kFoldAt;
    field += (fold ? "\r\n " : " ") + item;
  }
  return field + "\r\n";
}

std::string TextMimeFields(const std::string& charset, bool quotedPrintable) {
  return "MIME-Version: 1.0\r\n" + TextPartContentType(charset) + TextTransferEncoding(quotedPrintable);
}

std::string TextPartContentType(const std::string& charset) {
  if (charset.empty()) return "Content-Type: text/plain; charset=\"us-ascii\"\r\n";
  return "Content-Type: text/plain; charset=" + charset + "\r\n";
}

std::string TextTransferEncoding(bool quotedPrintable) {
  return quotedPrintable ? "Content-Transfer-Encoding: quoted-printable\r\n" : "Content-Transfer-Encoding: 7bit\r\n";
}

}  // namespace mailer
