/*
 * Reads the input's leading header in pieces of at most 64 KiB, joining each field's first line
 * with its continuation lines, and files the whole fields into a CapturedHeader only once the
 * header has ended. An input that does not open with a field line, or whose header outgrows
 * kMaxHeaderBytes, returns with what was read in passOn and no field filed. An empty line sets
 * bodyFollows. Input end, or a "." line without readToEnd, sets inputEnded.
 */
#include "mailer/passthrough_header.h"

#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/text_input.h"

namespace mailer {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

bool IsContentField(const std::string& name) {
  return name == "MIME-VERSION" || name == "CONTENT-TYPE" || name == "CONTENT-TRANSFER-ENCODING";
}

// Files one whole field (its first line and continuations) by its name.
void Keep(const std::string& field, bool moveContentFields, CapturedHeader& header) {
  std::size_t colon = IsFieldLine(field) ? field.find(':') : std::string::npos;
  std::string name = colon == std::string::npos ? std::string() : platform::AsciiUpper(field.substr(0, colon));
  std::string_view value = colon == std::string::npos ? std::string_view() : std::string_view(field).substr(colon + 1);
  // Noted for every Content-Transfer-Encoding field, before it may be moved to contentFields.
  if (name == "CONTENT-TRANSFER-ENCODING" && DeclaresEightBit(value)) header.eightBit = true;
  if (moveContentFields && IsContentField(name)) {
    ContentFields& content = header.contentFields;
    content.lines += field;
    content.type = content.type || name == "CONTENT-TYPE";
    content.encoding = content.encoding || name == "CONTENT-TRANSFER-ENCODING";
    return;
  }
  header.hasDate = header.hasDate || name == "DATE";
  header.hasMessageId = header.hasMessageId || name == "MESSAGE-ID";
  header.keptHeader += field;
}

}  // namespace

bool IsFieldLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7f && line[i] != ':') ++i;
  // Needs a non-empty name and a colon right after it: "Subject: x" stops at index 7 on ':', while
  // " x" or "Subject" alone fail.
  return i > 0 && i < line.size() && line[i] == ':';
}

CapturedHeader ReadPassThroughHeader(platform::TextInput& input, bool readToEnd, bool moveContentFields) {
  CapturedHeader header;
  std::string piece;
  std::string raw;    // everything read, for when there is no header to complete
  std::string field;  // the field being read
  std::vector<std::string> fields;
  bool atLineStart = true;
  for (;;) {
    if (!input.ReadLine(piece, kPieceBytes)) {
      header.inputEnded = true;
      break;
    }
    // A line longer than one piece arrives in several pieces, so the end-line, blank-line and
    // continuation tests apply only to a piece that begins a line.
    if (atLineStart) {
      if (piece == ".\n" && !readToEnd) {  // the end line: not sent
        header.inputEnded = true;
        header.afterEndLine = input.Waiting();
        break;
      }
      // With nothing read yet, the first line decides whether there is a header at all.
      if (raw.empty() && !IsFieldLine(piece)) {
        header.passOn = piece;
        return header;
      }
      if (piece[0] == '\n') {
        header.bodyFollows = true;
        break;
      }
      // A line that starts with neither a space nor a tab begins a new field and closes the one
      // before it.
      if (piece[0] != ' ' && piece[0] != '\t' && !field.empty()) fields.push_back(std::move(field)), field.clear();
    }
    raw += piece;
    field += piece;
    atLineStart = piece.back() == '\n';
    // Checked after appending, so passOn holds every byte read, including the piece that crossed
    // the bound.
    if (raw.size() > kMaxHeaderBytes) {
      header.passOn = std::move(raw);  // too long to hold: it goes out as it is
      return header;
    }
  }
  // The input ended, or met its "." line, before any line was read.
  if (raw.empty()) {
    header.passOn = std::move(raw);
    return header;
  }
  if (!field.empty()) fields.push_back(std::move(field));
  for (const auto& whole : fields) Keep(whole, moveContentFields, header);
  header.headerRead = true;
  return header;
}

}  // namespace mailer
