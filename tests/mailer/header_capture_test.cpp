// -t header capture: recipients, sender, the kept header, the list file.
#include "mailer/header_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mailer/failure.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "platform/file.h"
#include "tests/input_fd.h"

namespace {

struct Capture {
  std::string list;
  std::string kept;
  std::string sender;
  std::string rest;  // what the body reader gets afterwards
};

// Read back as the mailer reads it: while the list is still open (on
// Windows it is shared with readers of the platform's File only).
std::string ReadFile(const std::string& path) {
  platform::File file = platform::File::OpenForReading(path);
  std::string text;
  char buffer[4096];
  while (std::size_t got = file.Read(buffer, sizeof buffer)) text.append(buffer, got);
  return text;
}

Capture CaptureFrom(const std::string& input) {
  InputFd fd(input);
  platform::TextInput text(fd.file());
  platform::TempFile list("wml");
  Capture got;
  mailer::CapturedHeader captured = mailer::CaptureHeader(text, list);
  got.kept = captured.keptHeader;
  got.sender = captured.sender.value_or("velomar");
  got.list = ReadFile(list.path());
  std::string line;
  while (text.ReadLine(line)) got.rest += line;
  return got;
}

TEST(HeaderCapture, RecipientsSenderAndKeptHeader) {
  struct Case {
    const char* name;
    std::string input;
    std::string list;
    std::string kept;
    std::string sender;
  } cases[] = {
      {"field names in any case", "to: a@x\nTo: b@x\nTO: c@x\n\n", "a@x\nb@x\nc@x\n",
       "to: a@x\nTo: b@x\nTO: c@x\n", "velomar"},
      {"angle address", "To: <a@x>\n\n", "a@x\n", "To: <a@x>\n", "velomar"},
      {"display names, quoted with a comma", "To: Ann Lee <ann@x>, \"Lee, Bob\" <bob@x>\n\n",
       "ann@x\nbob@x\n", "To: Ann Lee <ann@x>, \"Lee, Bob\" <bob@x>\n", "velomar"},
      {"group", "Cc: staff: a@x, b@x;\n\n", "a@x\nb@x\n", "Cc: staff: a@x, b@x;\n", "velomar"},
      {"bcc and bc are sent to but not kept", "To: a@x\nBcc: hidden@x\nBc: also@x\nSubject: s\n\n",
       "a@x\nhidden@x\nalso@x\n", "To: a@x\nSubject: s\n", "velomar"},
      {"folded to and bcc", "To: a@x,\n b@x\nBcc:\n\tsecret@x\nX: y\n\n", "a@x\nb@x\nsecret@x\n",
       "To: a@x,\n b@x\nX: y\n", "velomar"},
      {"from changes the sender", "From: Fax Desk <desk@x>\nTo: a@x\n\n", "a@x\n",
       "From: Fax Desk <desk@x>\nTo: a@x\n", "desk@x"},
      {"a blank before the colon is no recipient line", "To : a@x\n\n", "", "To : a@x\n", "velomar"},
      {"empty values are dropped", "Subject:   \nTo: a@x\nFrom:\n\n", "a@x\n", "To: a@x\n", "velomar"},
      {"a dot line does not end the header", "To: a@x\n.\nCc: b@x\n\n", "a@x\nb@x\n",
       "To: a@x\nCc: b@x\n", "velomar"},
      {"CRLF input", "To: a@x\r\nSubject: s\r\n\r\n", "a@x\n", "To: a@x\nSubject: s\n", "velomar"},
      {"a lone CR starts no hidden field", "To: a@x\nX-Note: n\rBcc: secret@x\n\n", "a@x\n",
       "To: a@x\nX-Note: n Bcc: secret@x\n", "velomar"},
      {"input ends inside the header", "To: a@x\nSubject: s", "a@x\n", "To: a@x\nSubject: s", "velomar"},
      {"empty header", "\nbody\n", "", "", "velomar"},
      {"empty input", "", "", "", "velomar"},
  };
  for (const auto& c : cases) {
    Capture got = CaptureFrom(c.input);
    EXPECT_EQ(got.list, c.list) << c.name;
    EXPECT_EQ(got.kept, c.kept) << c.name;
    EXPECT_EQ(got.sender, c.sender) << c.name;
  }
}

TEST(HeaderCapture, StopsAfterTheEmptyLine) {
  Capture got = CaptureFrom("To: a@x\n\nBcc: not-a-header@x\n.\n");
  EXPECT_EQ(got.list, "a@x\n");
  EXPECT_EQ(got.rest, "Bcc: not-a-header@x\n.\n");
}

TEST(HeaderCapture, LongHeadersAreWholeUpToTheLimit) {
  std::string many;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    many += "a" + std::to_string(i) + "@x, ";
    want += "a" + std::to_string(i) + "@x\n";
  }
  Capture got = CaptureFrom("To: " + many + "\nSubject: " + std::string(5000, 's') + "\n\n");
  EXPECT_EQ(got.list, want);
  EXPECT_EQ(got.kept.size(), 4 + many.size() + 1 + 9 + 5000 + 1);

  std::string huge = "X-Big: " + std::string(mailer::kMaxHeaderBytes, 'b') + "\n\n";
  try {
    CaptureFrom(huge);
    FAIL() << "a header over the limit was taken";
  } catch (const mailer::MailerFailure& failure) {
    EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
  }
}

}  // namespace
