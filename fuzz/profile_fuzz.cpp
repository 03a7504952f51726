// Fuzz target: the settings file reader. The input is the file; the sections
// and keys looked up are taken from its own bracket and key lines, so reads
// hit as well as miss.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kNamesTried = 3;

std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct Names {
  std::vector<std::string> sections{"SMTP"};
  std::vector<std::string> keys{"Server"};
};

// The first few "[section]" names and "key=" names of the text.
Names NamesIn(std::string_view text) {
  Names names;
  for (const std::string& raw : fuzz::Split(text, '\n')) {
    std::string_view line = Trimmed(raw);
    if (line.size() > 1 && line.front() == '[' && names.sections.size() < kNamesTried + 1) {
      names.sections.emplace_back(Trimmed(line.substr(1, line.find(']') - 1)));
    } else if (std::size_t eq = line.find('='); eq != std::string_view::npos &&
                                                names.keys.size() < kNamesTried + 1) {
      names.keys.emplace_back(Trimmed(line.substr(0, eq)));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const std::string path = fuzz::ScratchDirectory() + "/settings.ini";
  std::string_view text = fuzz::AsText(data, size);
  fuzz::WriteFile(path, text);

  Names names = NamesIn(text);
  for (const std::string& section : names.sections) {
    for (const std::string& key : names.keys) {
      std::string value = platform::ReadProfileString(section, key, "(missing)", path);
      fuzz::Require(value.size() <= platform::kProfileValueMax, "a string read is at most 259 characters");
      platform::ReadProfileInt(section, key, -1, path);
    }
    // No line can hold a key with a line feed: the fallback comes back.
    fuzz::Require(platform::ReadProfileString(section, "no\nsuch", "fallback", path) == "fallback",
                  "a key that cannot occur gives the fallback");
  }
  return 0;
}
