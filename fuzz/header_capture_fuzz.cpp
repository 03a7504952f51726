// Fuzz target: header capture (-t). The input is the message on standard
// input; the recipient list file and the header kept for sending are checked
// as the server would get them.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "mailer/header_capture.h"
#include "mailer/failure.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// One address a line, each ending in a line feed.
void CheckListFile(const std::string& list, std::size_t recipientCount) {
  fuzz::Require(list.find('\r') == std::string::npos, "the list file holds no carriage return");
  fuzz::Require(list.empty() || list.back() == '\n', "the list file ends in a line feed");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < list.size(); ++lines) {
    std::size_t end = list.find('\n', start);
    std::string_view line(list.data() + start, end - start);
    fuzz::Require(!line.empty(), "the list file has no empty line");
    fuzz::Require(!IsBlank(line.front()) && !IsBlank(line.back()),
                  "a recipient line has no blank at its ends");
    start = end + 1;
  }
  fuzz::Require(lines == recipientCount, "the list file has one line per recipient counted");
}

// The kept header goes out through the data writer, which ends a line at a
// lone carriage return as well as at a line feed; so lines are cut at both.
void CheckKeptHeader(const std::string& header) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find_first_of("\r\n", start);
    if (end == std::string::npos) end = header.size();
    std::string_view line(header.data() + start, end - start);
    fuzz::Require(!StartsWithIgnoringCase(line, "bcc:") && !StartsWithIgnoringCase(line, "bc:"),
                  "no Bcc or Bc field reaches the server");
    start = end + 1;
  }
}

std::string ReadAll(platform::File file) {
  std::string all;
  char buffer[4096];
  while (std::size_t got = file.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

const std::string& TempDirectory() {
  static const std::string dir = [] {
    std::string path = fuzz::ScratchDirectory() + "/tmp";
    fuzz::Require(::mkdir(path.c_str(), 0700) == 0, "mkdir of the temporary directory");
    ::setenv("TMPDIR", path.c_str(), 1);
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  TempDirectory();
  fuzz::MemoryFile standardInput(fuzz::AsText(data, size));
  platform::TextInput input(standardInput.file());
  platform::TempFile list("wml");
  mailer::CapturedHeader captured;
  try {
    captured = mailer::CaptureHeader(input, list);
  } catch (const mailer::MailerFailure& failure) {
    fuzz::Require(failure.exitCode() == mailer::kExitRefused, "a refused header ends with exit code 2");
    return 0;
  }
  CheckListFile(ReadAll(list.ReadBack()), captured.recipientCount);
  CheckKeptHeader(captured.keptHeader);
  fuzz::Require(captured.sender.value_or("").find_first_of("\r\n") == std::string::npos,
                "the sender address holds no line end");
  return 0;
}
