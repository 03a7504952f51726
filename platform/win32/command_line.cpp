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

}  // namespace

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += i == 0 ? QuoteProgramName(args[i]) : QuoteWord(args[i]);
  }
  return line;
}

}  // namespace platform::win32
