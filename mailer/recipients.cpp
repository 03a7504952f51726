/*
 * Gives recipients in the order they are named to the server: list files read line by line, or
 * command-line arguments reversed.
 */
#include "mailer/recipients.h"

#include <system_error>

#include "platform/text_input.h"

namespace mailer {

std::vector<std::string> ListRecipients(const std::string& path) {
  platform::File file;
  try {
    file = platform::File::OpenForReading(path);
  } catch (const std::system_error&) {
    return {};
  }
  return ListRecipients(std::move(file));
}

std::vector<std::string> ListRecipients(platform::File list) {
  std::vector<std::string> recipients;
  platform::TextInput lines(std::move(list));
  std::string line;
  while (lines.ReadLine(line)) {
    // A line of one byte is either a bare line feed or a last character with no line feed; both
    // are skipped.
    if (line.size() < 2) continue;  // an empty line, or one character without its line feed
    if (line.back() == '\n') line.pop_back();
    recipients.push_back(line);
  }
  return recipients;
}

std::vector<std::string> CommandLineRecipients(const std::vector<std::string>& recipients) {
  // Arguments a, b, c give c, b, a.
  return {recipients.rbegin(), recipients.rend()};
}

}  // namespace mailer
