// Settings file reader; see profile.h for the syntax it accepts.
#include "platform/profile.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/ascii.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// The raw value of the first matching key in the first matching section.
std::optional<std::string> FindValue(std::string_view section, std::string_view key,
                                     const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  enum class Where { Before, Inside, After } where = Where::Before;
  std::string raw;
  while (std::getline(file, raw)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      if (close == std::string_view::npos) continue;
      if (where == Where::Inside) {
        where = Where::After;  // only the first occurrence of a section counts
      } else if (where == Where::Before && EqualsIgnoringCase(Trim(line.substr(1, close - 1)), section)) {
        where = Where::Inside;
      }
      continue;
    }
    if (where != Where::Inside) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsIgnoringCase(Trim(line.substr(0, eq)), key)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, const std::string& path) {
  std::string value = FindValue(section, key, path).value_or(std::string(fallback));
  if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
  return value;
}

long ReadProfileInt(std::string_view section, std::string_view key, long fallback,
                    const std::string& path) {
  auto value = FindValue(section, key, path);
  if (!value) return fallback;
  const char* text = value->c_str();
  std::size_t digitsAt = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text[digitsAt] < '0' || text[digitsAt] > '9') return fallback;
  return std::strtol(text, nullptr, 10);  // saturates on overflow
}

}  // namespace platform
