#include "mailer/recipients.h"

#include <system_error>

#include "platform/file.h"
#include "platform/text_input.h"

namespace mailer {

std::vector<std::string> ListRecipients(const std::string& path) {
  std::vector<std::string> recipients;
  platform::File file;
  try {
    file = platform::File::OpenForReading(path);
  } catch (const std::system_error&) {
    return recipients;
  }
  platform::TextInput lines(std::move(file));
  std::string line;
  while (lines.ReadLine(line)) {
    if (line.size() < 2) continue;  // an empty line, or one character without its line feed
    if (line.back() == '\n') line.pop_back();
    recipients.push_back(line);
  }
  return recipients;
}

std::vector<std::string> CommandLineRecipients(const std::vector<std::string>& recipients) {
  return {recipients.rbegin(), recipients.rend()};
}

}  // namespace mailer
