/*
 * Splits header text into fields (name, value, whole lines) and uses them to decide whether 8-bit
 * text may be sent as quoted-printable. That holds only when every Content-Type in the kept header
 * and in the content fields is text/. WithQuotedPrintable then rewrites the transfer-encoding
 * field, and HeaderHasEightBit tells whether either header part holds a byte of 0x80 or above. The
 * views in each Field point into the scanned text, which must outlive them.
 */
#include "mailer/eight_bit_text.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace mailer {
namespace {

// One field of `fields`: its name (upper case, blanks before the colon
// dropped) and its value, continuation lines included.
struct Field {
  std::string_view whole;  // every line, line ends included
  std::string name;
  std::string_view value;
};

std::vector<Field> Fields(std::string_view fields) {
  std::vector<Field> all;
  std::size_t start = 0;
  while (start < fields.size()) {
    std::size_t end = start;
    // A line that begins with a blank or tab continues the field; a last field with no final LF
    // runs to the end of the text.
    do {  // to the end of the field: its last continuation line
      end = fields.find('\n', end);
      end = end == std::string_view::npos ? fields.size() : end + 1;
    } while (end < fields.size() && (fields[end] == ' ' || fields[end] == '\t'));
    Field field{fields.substr(start, end - start), {}, {}};
    std::size_t colon = field.whole.find(':');
    // A field without a colon keeps an empty name and value, so it matches no check below, but
    // WithQuotedPrintable still copies it whole.
    if (colon != std::string_view::npos) {
      std::string_view name = field.whole.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      field.name = platform::AsciiUpper(std::string(name));
      field.value = field.whole.substr(colon + 1);
    }
    all.push_back(field);
    start = end;
  }
  return all;
}

// A Content-Type value's type and subtype begin "text/".
bool IsTextType(std::string_view value) {
  std::size_t start = value.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  // Near the end, substr takes fewer than five characters, which can never equal "TEXT/"; for
  // example, " Text/plain" matches and "multipart/mixed" does not.
  return platform::AsciiUpper(std::string(value.substr(start, 5))) == "TEXT/";
}

}  // namespace

bool EightBitTextConvertible(const CapturedHeader& header) {
  for (std::string_view fields : {std::string_view(header.keptHeader), std::string_view(header.contentFields.lines)}) {
    for (const Field& field : Fields(fields)) {
      // A header with no Content-Type field at all counts as convertible.
      if (field.name == "CONTENT-TYPE" && !IsTextType(field.value)) return false;
    }
  }
  return true;
}

std::string WithQuotedPrintable(std::string_view fields) {
  std::string result;
  for (const Field& field : Fields(fields)) {
    if (field.name == "CONTENT-TRANSFER-ENCODING" && DeclaresEightBit(field.value)) {
      // The whole field, continuation lines included, is replaced by this one line ending in LF.
      result += "Content-Transfer-Encoding: quoted-printable\n";
    } else {
      result += field.whole;
    }
  }
  return result;
}

bool HeaderHasEightBit(const CapturedHeader& header) {
  auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  return std::any_of(header.keptHeader.begin(), header.keptHeader.end(), high) ||
         std::any_of(header.contentFields.lines.begin(), header.contentFields.lines.end(), high);
}

}  // namespace mailer
