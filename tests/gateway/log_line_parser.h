// A reader of the operator's log lines as telvo(1) documents them, written
// from the documentation alone: "telvo: " and "name=value" fields joined by
// single blanks; only the last field's value holds blanks; "-" is no value;
// "%XX" is one byte; a value ending in "%..." was cut there.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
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

// The fields of `line` (no line end), or nothing when it breaks a rule of
// the format: a byte outside printable ASCII, a malformed escape, blanks in
// a field that is not the last, a field without a name.
inline std::optional<std::vector<LogField>> ParseLogLine(const std::string& line) {
  const std::string prefix = "telvo: ";
  if (!line.starts_with(prefix)) return std::nullopt;
  for (char c : line) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> raw;
  std::size_t at = prefix.size();
  while (at <= line.size()) {
    std::size_t end = line.find(' ', at);
    std::string token = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t equals = token.find('=');
    if (equals == std::string::npos) {
      if (raw.empty()) return std::nullopt;
      raw.back().second += " " + token;  // more of the last field's text
    } else {
      if (equals == 0 || token.find('=', equals + 1) != std::string::npos) return std::nullopt;
      raw.emplace_back(token.substr(0, equals), token.substr(equals + 1));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<LogField> fields;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto [name, text] = raw[i];
    if (i + 1 < raw.size() && text.find(' ') != std::string::npos) return std::nullopt;
    LogField field{name, std::nullopt, false};
    if (text != "-") {
      if (text.ends_with("%...")) {
        field.cut = true;
        text.resize(text.size() - 4);
      }
      std::string value;
      for (std::size_t j = 0; j < text.size(); ++j) {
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
      field.value = value;
    }
    fields.push_back(field);
  }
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
