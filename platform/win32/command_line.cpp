#include "platform/win32/command_line.h"

namespace platform::win32 {

namespace {

// The runtime reads the program's name up to the next blank, or between
// double quotes without any escapes.
std::string QuoteProgramName(const std::string& name) {
  if (!name.empty() && name.find_first_of(" \t") == std::string::npos) return name;
  return "\"" + name + "\"";
}

// Any other word: inside double quotes a quote is written \" and the
// backslashes before it doubled; so are those before the closing quote.
// Backslashes elsewhere stand for themselves.
std::string QuoteWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program's name: from a quote to the next quote (or the end), else up to
// the first blank; `at` ends past it.
std::string ProgramName(std::string_view line, std::size_t& at) {
  std::string name;
  bool quoted = false;
  for (; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    name += c;
  }
  return name;
}

// One word from `at` (on its first character); `at` ends past it.
std::string Word(std::string_view line, std::size_t& at) {
  std::string word;
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    std::size_t backslashes = 0;
    while (at < line.size() && line[at] == '\\') {
      ++backslashes;
      ++at;
    }
    if (at < line.size() && line[at] == '"') {
      word.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        word += '"';
      } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
        word += '"';
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
      continue;
    }
    word.append(backslashes, '\\');
    if (at < line.size() && (quoted || !IsBlank(line[at]))) word += line[at++];
  }
  return word;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  words.push_back(ProgramName(line, at));
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size()) break;
    words.push_back(Word(line, at));
  }
  return words;
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += i == 0 ? QuoteProgramName(args[i]) : QuoteWord(args[i]);
  }
  return line;
}

}  // namespace platform::win32
