// A reader of the operator's log lines as telvo(1) documents them, written
// from the documentation alone: a record starts at "telvo: " wherever it
// is in the line and runs to the end of its last value; its fields are
// "name=value" joined by single blanks; a value is bare or in double quotes
// with '"' and '\' escaped by '\'; a bare "-" is no value; "%XX" is one
// byte; a value ending in "%..." was cut there.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace telvo_test {

struct LogField {
  std::string name;
  std::optional<std::string> value;  // nothing for "-"
  bool cut = false;
  bool operator==(const LogField&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogField& field) {
  return out << field.name << "=[" << (field.value ? *field.value : "(none)") << "]" << (field.cut ? " cut" : "");
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Ends a bare value or a name.
inline bool EndsBare(char c) { return c <= 0x20 || c >= 0x7f || c == '"' || c == '=' || c == '\\'; }

// The bytes a written value stands for, or nothing for a malformed escape
// or a byte outside printable ASCII.
inline std::optional<std::string> Unescaped(const std::string& text) {
  std::string value;
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] < 0x20 || text[j] > 0x7e) return std::nullopt;
    if (text[j] != '%') {
      value += text[j];
      continue;
    }
    int high = j + 1 < text.size() ? HexValue(text[j + 1]) : -1;
    int low = j + 2 < text.size() ? HexValue(text[j + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    value += static_cast<char>(high * 16 + low);
    j += 2;
  }
  return value;
}

// The fields of the record in `line` (no line end), or nothing when the
// line holds none or it breaks a rule of the format: a malformed escape, a
// quote not closed, a field without a name. What follows the last value
// (a web server's own words) is not the record's.
inline std::optional<std::vector<LogField>> ParseLogLine(const std::string& line) {
  std::size_t at = line.find("telvo: ");
  if (at == std::string::npos) return std::nullopt;
  at += 7;
  std::vector<LogField> fields;
  for (;;) {
    std::size_t nameEnd = at;
    while (nameEnd < line.size() && !EndsBare(line[nameEnd])) ++nameEnd;
    if (nameEnd == at || nameEnd >= line.size() || line[nameEnd] != '=') break;  // no more fields
    LogField field{line.substr(at, nameEnd - at), std::nullopt, false};
    at = nameEnd + 1;
    std::string text;
    bool quoted = at < line.size() && line[at] == '"';
    if (quoted) {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && ++at >= line.size()) return std::nullopt;
        text += line[at];
      }
      if (at >= line.size()) return std::nullopt;  // the quote is never closed
      ++at;
    } else {
      while (at < line.size() && !EndsBare(line[at])) text += line[at++];
    }
    if (quoted || text != "-") {
      if (text.ends_with("%...")) {
        field.cut = true;
        text.resize(text.size() - 4);
      }
      field.value = Unescaped(text);
      if (!field.value) return std::nullopt;
    }
    fields.push_back(field);
    if (at >= line.size() || line[at] != ' ') break;
    ++at;
  }
  if (fields.empty()) return std::nullopt;
  return fields;
}

// The value of the field `name`; nothing when the line has no such field or
// it holds "-".
inline std::optional<std::string> FieldValue(const std::vector<LogField>& fields, const std::string& name) {
  for (const LogField& field : fields) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace telvo_test
