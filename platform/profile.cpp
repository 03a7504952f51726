// Settings file reader; see profile.h for the syntax it accepts.
#include "platform/profile.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <optional>

#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/path_exists.h"
#include "platform/secret_source.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 text (after its byte-order mark) as UTF-8, so that ASCII names and
// values read as in any other file. A lone surrogate or a last odd byte
// becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  auto unit = [&](std::size_t i) -> char32_t {
    unsigned char first = static_cast<unsigned char>(bytes[i]);
    unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (char32_t(first) << 8 | second) : (char32_t(second) << 8 | first);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

// Makes room in `text` for at least `more` bytes; when it must grow, its
// old buffer is overwritten before it is given back, so no copy of the
// file's text is left behind in freed memory.
void ReserveWiping(std::string& text, std::size_t more) {
  if (text.size() + more <= text.capacity()) return;
  std::string bigger;
  bigger.reserve(std::max(2 * text.capacity(), text.size() + more));
  bigger.append(text);
  Wipe(text);
  text.swap(bigger);
}

// The file's text as 8-bit text. Windows tools save INI files with a
// byte-order mark: UTF-8's is skipped (it would hide the first section), and
// UTF-16 in either byte order is read as its characters, which is what the
// Windows profile functions do with such files.
std::string DecodedText(std::string bytes) {
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    text = bytes.substr(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    text = Utf16ToUtf8(std::string_view(bytes).substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    text = Utf16ToUtf8(std::string_view(bytes).substr(2), true);
  } else {
    return bytes;
  }
  Wipe(bytes);
  return text;
}

// Calls `visit(key, value)` for each key line of the first [section] until
// it returns true.
template <typename Visit>
void ForEachKey(const std::string& text, std::string_view section, Visit visit) {
  enum class Where { Before, Inside, After } where = Where::Before;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      if (close == std::string_view::npos) continue;
      if (where == Where::Inside) return;  // only the first occurrence of a section counts
      if (EqualsIgnoringCase(Trim(line.substr(1, close - 1)), section)) where = Where::Inside;
      continue;
    }
    if (where != Where::Inside) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (visit(Trim(line.substr(0, eq)), value)) return;
  }
}

// The raw value of the first matching key in the first matching section.
std::optional<std::string> FindValue(const std::string& text, std::string_view section, std::string_view key) {
  std::optional<std::string> found;
  ForEachKey(text, section, [&](std::string_view name, std::string_view value) {
    if (!EqualsIgnoringCase(name, key)) return false;
    found = std::string(value);
    return true;
  });
  return found;
}

}  // namespace

Profile::Profile(const std::string& path) : path_(path) {
  if (!PathExists(path)) return;
  // Read straight into the text, with no buffer in between that would keep
  // a copy.
  std::string bytes;
  try {
    File file = File::OpenForReading(path);
    for (std::size_t got = 1; got != 0;) {
      ReserveWiping(bytes, 4096);
      std::size_t used = bytes.size();
      bytes.resize(bytes.capacity());
      got = file.Read(bytes.data() + used, bytes.size() - used);
      bytes.resize(used + got);
    }
  } catch (const std::system_error& error) {
    // The portable wording where there is one ("Permission denied"), else
    // the system's own text.
    problem_ = error.code().default_error_condition().message();
  }
  if (!problem_.empty()) {
    Wipe(bytes);
    return;
  }
  text_ = DecodedText(std::move(bytes));
}

Profile::~Profile() { Wipe(text_); }

Profile::Profile(Profile&& other) noexcept
    : path_(std::move(other.path_)), text_(other.text_), problem_(std::move(other.problem_)) {
  Wipe(other.text_);
}

Profile& Profile::operator=(Profile&& other) noexcept {
  if (this == &other) return *this;
  Wipe(text_);
  path_ = std::move(other.path_);
  text_ = other.text_;
  problem_ = std::move(other.problem_);
  Wipe(other.text_);
  return *this;
}

std::string Profile::String(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::string value = FindValue(text_, section, key).value_or(std::string(fallback));
  if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
  return value;
}

long Profile::Int(std::string_view section, std::string_view key, long fallback) const {
  auto value = FindValue(text_, section, key);
  if (!value) return fallback;
  const char* text = value->c_str();
  std::size_t digitsAt = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text[digitsAt] < '0' || text[digitsAt] > '9') return fallback;
  return std::strtol(text, nullptr, 10);  // saturates on overflow
}

std::vector<std::string> Profile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  ForEachKey(text_, section, [&](std::string_view name, std::string_view) {
    keys.emplace_back(name);
    return false;
  });
  return keys;
}

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, const std::string& path) {
  return Profile(path).String(section, key, fallback);
}

long ReadProfileInt(std::string_view section, std::string_view key, long fallback,
                    const std::string& path) {
  return Profile(path).Int(section, key, fallback);
}

}  // namespace platform
