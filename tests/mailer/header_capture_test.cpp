// -t header capture: recipients, sender, the kept header, the list file.
#include "mailer/header_capture.h"

#include <gtest/gtest.h>


#include "mailer/failure.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "platform/file.h"
#include "tests/input_fd.h"

namespace {

// One capture's results as text: list is the recipient file read back, one address a line, and
// kept is the header that stays in the message.
struct Capture {
  std::string list;
  std::string kept;
  std::string sender;
  std::string rest;  // what the body reader gets afterwards
};

// Reads in 4096-byte pieces until a Read hands back zero bytes.
std::string ReadAll(platform::File file) {
  std::string all;
  char buffer[4096];
  while (std::size_t got = file.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

// CaptureHeader and the later ReadLine calls share one TextInput over the same file, so rest holds
// exactly what the capture left unread. Pass whole to also see the flags and content fields.
Capture CaptureFrom(const std::string& input, mailer::CapturedHeader* whole = nullptr,
                    bool moveContentFields = false) {
  InputFd fd(input);
  platform::TextInput text(fd.file());
  platform::TempFile list("wml");
  Capture got;
  mailer::CapturedHeader captured = mailer::CaptureHeader(text, list, moveContentFields);
  got.kept = captured.keptHeader;
  // A capture with no sender shows as "velomar", so each case compares one string whether or not a
  // From field was found.
  got.sender = captured.sender.value_or("velomar");
  got.list = ReadAll(list.ReadBack());
  if (whole != nullptr) *whole = captured;
  std::string line;
  while (text.ReadLine(line)) got.rest += line;
  return got;
}

// Bcc and Bc values reach the list but not the kept header. A From value becomes the sender. CRLF
// line ends come back as plain LF in the kept header.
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
      // Blanks before the colon belong to no name: such a line is the field
      // it names (it used to be no recipient line, and a Bcc was shown).
      {"a blank before the colon still names the field", "To : a@x\nCc\t: b@x\n\n", "a@x\nb@x\n",
       "To : a@x\nCc\t: b@x\n", "velomar"},
      {"a bcc with blanks before its colon is hidden", "To: a@x\nBcc : hidden@x\nbcc  :other@x\n\n",
       "a@x\nhidden@x\nother@x\n", "To: a@x\n", "velomar"},
      {"blanks inside a name make no field", "Re To: a@x\n\n", "", "Re To: a@x\n", "velomar"},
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

// Field names match in any case and with blanks before the colon. A Date or Message-ID with an
// empty value is dropped, so it counts as absent.
TEST(HeaderCapture, NotesDateAndMessageIdInAnyCase) {
  struct Case {
    std::string input;
    bool date;
    bool messageId;
  } cases[] = {
      {"To: a@x\n\n", false, false},
      {"To: a@x\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\n", true, false},
      {"date : Mon, 1 Jan 2024 00:00:00 +0000\nmessage-id: <1@x>\n\n", true, true},
      {"MESSAGE-ID: <1@x>\n\n", false, true},
      {"Date:\nMessage-ID:   \n\n", false, false},       // empty fields are dropped, so missing
      {"X-Date: d\nIn-Reply-To: <1@x>\n\n", false, false},
  };
  for (const auto& c : cases) {
    mailer::CapturedHeader captured;
    CaptureFrom(c.input, &captured);
    EXPECT_EQ(captured.hasDate, c.date) << c.input;
    EXPECT_EQ(captured.hasMessageId, c.messageId) << c.input;
  }
}

TEST(HeaderCapture, MimeFieldsMoveOnlyWhenAsked) {
  const std::string input =
      "To: a@x\nMIME-Version: 1.0\ncontent-type: text/plain;\n charset=utf-8\nSubject: s\n"
      "Content-Transfer-Encoding: 8bit\nContent-Disposition: inline\n\n";
  mailer::CapturedHeader stays;
  // Without moving, kept equals the input less its final empty line: substr cuts the last '\n', so
  // the header ends with the "inline\n" line.
  EXPECT_EQ(CaptureFrom(input, &stays).kept, input.substr(0, input.size() - 1));
  EXPECT_EQ(stays.contentFields.lines, "");

  mailer::CapturedHeader moved;
  // When asked to move, MIME-Version, Content-Type with its folded line, and
  // Content-Transfer-Encoding leave the kept header for contentFields.lines, in input order.
  // Content-Disposition stays behind.
  EXPECT_EQ(CaptureFrom(input, &moved, true).kept, "To: a@x\nSubject: s\nContent-Disposition: inline\n");
  EXPECT_EQ(moved.contentFields.lines,
            "MIME-Version: 1.0\ncontent-type: text/plain;\n charset=utf-8\nContent-Transfer-Encoding: 8bit\n");
  EXPECT_TRUE(moved.contentFields.type);
  EXPECT_TRUE(moved.contentFields.encoding);

  mailer::CapturedHeader typeOnly;
  CaptureFrom("To: a@x\nContent-Type: text/plain; charset=utf-8\n\n", &typeOnly, true);
  EXPECT_TRUE(typeOnly.contentFields.type);
  EXPECT_FALSE(typeOnly.contentFields.encoding);
}

// Lines after the empty line are body: a Bcc there adds no recipient, and a lone dot passes
// unchanged into rest.
TEST(HeaderCapture, StopsAfterTheEmptyLine) {
  Capture got = CaptureFrom("To: a@x\n\nBcc: not-a-header@x\n.\n");
  EXPECT_EQ(got.list, "a@x\n");
  EXPECT_EQ(got.rest, "Bcc: not-a-header@x\n.\n");
}

TEST(HeaderCapture, LongHeadersAreWholeUpToTheLimit) {
  std::string many;
  std::string want;
  // 3000 addresses make a To value tens of kilobytes long, and each one is expected in the list,
  // in order.
  for (int i = 0; i < 3000; ++i) {
    many += "a" + std::to_string(i) + "@x, ";
    want += "a" + std::to_string(i) + "@x\n";
  }
  Capture got = CaptureFrom("To: " + many + "\nSubject: " + std::string(5000, 's') + "\n\n");
  EXPECT_EQ(got.list, want);
  // The kept header is every line but the empty one: 4 for "To: ", the addresses, 1 newline, 9 for
  // "Subject: ", 5000 s and 1 newline.
  EXPECT_EQ(got.kept.size(), 4 + many.size() + 1 + 9 + 5000 + 1);

  // "X-Big: " plus kMaxHeaderBytes bytes of value is already past the limit, so the capture must
  // throw a MailerFailure ending with kExitRefused rather than return.
  std::string huge = "X-Big: " + std::string(mailer::kMaxHeaderBytes, 'b') + "\n\n";
  try {
    CaptureFrom(huge);
    FAIL() << "a header over the limit was taken";
  } catch (const mailer::MailerFailure& failure) {
    EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
  }
}

}  // namespace
