// The encoders of the text velomar labels itself: quoted-printable, the
// attachment's type and name, the sender's display name; and the input's
// own header read ahead in pass-through mode.
#include <gtest/gtest.h>

#include <string>

#include "mailer/attachment_name.h"
#include "mailer/encoded_words.h"
#include "mailer/failure.h"
#include "mailer/header_fields.h"
#include "mailer/passthrough_header.h"
#include "mailer/quoted_printable.h"
#include "platform/text_input.h"
#include "tests/input_fd.h"

namespace {

// Encoding works on LF lines. It escapes "=", 8-bit bytes, a lone CR, NUL, and a blank or tab only
// at the end of a line; a "." line is left alone. Soft breaks keep lines within 76 characters: 80
// 'a's become 75 plus "=", then 5. An escape never splits, so 74 'a's plus "=FF" would make 77 and
// break before the escape.
TEST(QuotedPrintable, EncodesWhatWouldNotArriveAsTyped) {
  const std::string a75(75, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string encoded;
  } cases[] = {
      {"plain text stays", "Hello, world.\n", "Hello, world.\n"},
      {"8-bit bytes", "Gr\xc3\xbc\xc3\x9f" "e \x80\n", "Gr=C3=BC=C3=9Fe =80\n"},
      {"'=' is encoded", "a=b\n", "a=3Db\n"},
      {"a trailing blank and tab, not an inner one", "a b \nc\t\n", "a b=20\nc=09\n"},
      {"a blank at the very end", "end ", "end=20"},
      {"a '.' line stays (the data writer stuffs it)", ".\n..\n", ".\n..\n"},
      {"a lone CR and NUL are bytes", "a\rb\0c\n", std::string("a=0Db=00c\n")},
      {"a long line gets soft breaks within 76", std::string(80, 'a') + "\n", a75 + "=\naaaaa\n"},
      {"an escape is never split", std::string(74, 'a') + "\xff\n", std::string(74, 'a') + "=\n=FF\n"},
      {"a line over 998 octets", std::string(1000, 'x'),
       [] {
         // 13 lines of 75 characters hold 975, and the last 25 make up the 1000 characters.
         std::string lines;
         for (int i = 0; i < 13; ++i) lines += std::string(75, 'x') + "=\n";
         return lines + std::string(25, 'x');
       }()},
  };
  // The braced initializer built this text from a C string that stops at the NUL, leaving only
  // "a\rb". Assigning with an explicit length of 6 restores the NUL and "c\n".
  cases[6].text = std::string("a\rb\0c\n", 6);
  for (const auto& c : cases) {
    EXPECT_EQ(mailer::QuotedPrintable(c.text), c.encoded) << c.name;
  }
}

// Text counts as seven-bit only when every byte is 7-bit, it holds no CR or NUL, and no line
// exceeds 998 characters before its LF. So 998 'x's pass and 999 fail.
TEST(QuotedPrintable, SevenBitTextIsKnownByItsBytesAndLines) {
  EXPECT_TRUE(mailer::IsSevenBitText("short\nlines\n"));
  EXPECT_TRUE(mailer::IsSevenBitText(std::string(998, 'x') + "\n"));
  EXPECT_FALSE(mailer::IsSevenBitText(std::string(999, 'x') + "\n"));
  EXPECT_FALSE(mailer::IsSevenBitText("caf\xc3\xa9\n"));
  EXPECT_FALSE(mailer::IsSevenBitText("a\rb\n"));
  EXPECT_FALSE(mailer::IsSevenBitText(std::string("a\0b\n", 4)));
}

// The type comes from the last extension, with case ignored: "a.pdf.exe" is octet-stream. A name
// with no extension, or one ending in a dot, also gets octet-stream. A charset is appended for
// text/plain when one is given.
TEST(AttachmentName, ContentTypeByExtension) {
  struct Case {
    const char* name;
    std::string charset;
    const char* type;
  } cases[] = {
      {"fax.pdf", "", "application/pdf"},
      {"FAX.PDF", "", "application/pdf"},
      {"a.ps", "", "application/postscript"},
      {"a.tif", "", "image/tiff"},
      {"a.tiff", "", "image/tiff"},
      {"a.png", "", "image/png"},
      {"a.jpg", "", "image/jpeg"},
      {"a.JPEG", "", "image/jpeg"},
      {"a.txt", "", "text/plain"},
      {"a.txt", "utf-8", "text/plain; charset=utf-8"},
      {"a.doc", "", "application/msword"},
      {"a.docx", "", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.odt", "", "application/vnd.oasis.opendocument.text"},
      {"a.pdf.exe", "", "application/octet-stream"},
      {"pdf", "", "application/octet-stream"},
      {"a.", "", "application/octet-stream"},
      {"a.png.", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailer::ContentTypeFor(c.name, c.charset), c.type) << c.name;
  }
}

// A plain ASCII name stays quoted on one line each. Otherwise both fields fold: name= gets an
// encoded word, and filename* gets percent-encoding with its charset. That charset is UTF-8 for
// valid UTF-8 and windows-1252 for other bytes. Quote and backslash are escaped in name= but force
// the filename* form. A name shaped like an encoded word is itself encoded, so it is never read as
// one. A long name splits into numbered pieces, with the charset only on piece 0.
TEST(AttachmentName, NamesBeyondPlainAsciiAreEncoded) {
  struct Case {
    const char* name;
    std::string fileName;
    std::string fields;
  } cases[] = {
      {"plain", "fax 1.pdf",
       "Content-Type: application/pdf; name=\"fax 1.pdf\"\n"
       "Content-Disposition: attachment; filename=\"fax 1.pdf\"\n"},
      {"UTF-8", "Pr\xc3\xbc" "fbericht.pdf",
       "Content-Type: application/pdf;\n name=\"=?UTF-8?B?UHLDvGZiZXJpY2h0LnBkZg==?=\"\n"
       "Content-Disposition: attachment;\n filename*=UTF-8''Pr%C3%BCfbericht.pdf\n"},
      {"windows-1252", "Pr\xfc" "f.pdf",
       "Content-Type: application/pdf;\n name=\"=?windows-1252?B?UHL8Zi5wZGY=?=\"\n"
       "Content-Disposition: attachment;\n filename*=windows-1252''Pr%FCf.pdf\n"},
      {"quote and backslash", "a\"b\\c",
       "Content-Type: application/octet-stream;\n name=\"a\\\"b\\\\c\"\n"
       "Content-Disposition: attachment;\n filename*=UTF-8''a%22b%5Cc\n"},
      {"written like encoded words: never as a reader would decode it", "=?UTF-8?Q?=2E=2E=2Fevil.txt?=",
       "Content-Type: application/octet-stream;\n name=\"=?UTF-8?B?PT9VVEYtOD9RPz0yRT0yRT0yRmV2aWwudHh0Pz0=?=\"\n"
       "Content-Disposition: attachment;\n filename*=UTF-8''%3D%3FUTF-8%3FQ%3F%3D2E%3D2E%3D2Fevil.txt%3F%3D\n"},
      {"long: numbered pieces", [] {
         std::string s;
         for (int i = 0; i < 12; ++i) s += "\xc3\xa9";
         return s + ".pdf";
       }(),
       "Content-Type: application/pdf;\n name=\"=?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpLnBkZg==?=\"\n"
       "Content-Disposition: attachment;\n filename*0*=UTF-8''%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9;\n"
       " filename*1*=%C3%A9%C3%A9%C3%A9.pdf\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailer::AttachmentFields(c.fileName, ""), c.fields) << c.name;
  }
}

// RFC 5322 allows no header line over 998 characters; a name that would
// make one goes as RFC 2231 pieces, which fold, whatever it holds.
TEST(AttachmentName, NoLineIsOverTheLimitWhateverTheName) {
  // "Content-Type: application/octet-stream; name=" and the quotes take 47.
  struct Case {
    const char* name;
    std::string fileName;
    bool quoted;  // the name stands as it is in filename="..."
  } cases[] = {
      {"plain, just fits", std::string(951, 'a'), true},
      {"plain, one over", std::string(952, 'a'), false},
      {"quotes and backslashes", std::string(300, '"') + std::string(244, '\\'), false},
      {"UTF-8", [] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "\xc3\xa9";
         return s;
       }(), false},
  };
  for (const auto& c : cases) {
    std::string fields = mailer::AttachmentFields(c.fileName, "");
    // The quoted filename="..." form appears exactly when expected, and the filename* form appears
    // exactly otherwise. 951 + 47 = 998 fits, while 952 would make 999. Escaping doubles the 544
    // quotes and backslashes, and 400 é characters become 2400 percent-encoded characters, so both
    // of those must go as pieces.
    EXPECT_EQ(fields.find("filename=\"" + c.fileName + "\"") != std::string::npos, c.quoted) << c.name;
    EXPECT_EQ(fields.find("filename*") != std::string::npos, !c.quoted) << c.name;
    std::size_t start = 0;
    // Walks the text LF by LF. end - start is each line's length without its LF.
    for (std::size_t end; (end = fields.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 998u) << c.name << ": " << fields.substr(start, 60);
    }
  }
}

// Every listed name throws: ASCII controls, DEL, NUL, and some multi-byte UTF-8 characters.
// Ordinary UTF-8 letters, quotes and lone 0x80-0x9F bytes pass.
TEST(AttachmentName, ControlCharactersAreRefused) {
  const std::string names[] = {"a\nb.pdf", "a\rb", "tab\there", "del\x7f", std::string("nul\0x", 5),
                               "caf\xc3\xa9 \xe2\x80\xaegnp.exe", "\xe2\x81\xa6x.pdf", "csi\xc2\x9b.pdf"};
  for (const std::string& name : names) {
    EXPECT_THROW(mailer::RefuseUnsafeAttachmentName(name), mailer::MailerFailure) << name;
  }
  EXPECT_NO_THROW(mailer::RefuseUnsafeAttachmentName("Pr\xc3\xbc" "f \"1\".pdf"));
  // In windows-1252, 0x80-0x9F are letters and signs ("\x80" is the euro).
  EXPECT_NO_THROW(mailer::RefuseUnsafeAttachmentName("\x80 \x9c.pdf"));
  try {
    mailer::RefuseUnsafeAttachmentName("x\n" "Bcc: y\\z");
  } catch (const mailer::MailerFailure& failure) {
    // In the message a control byte shows as \x with upper-case hex, and a backslash is doubled.
    EXPECT_STREQ(failure.what(), "Attachment name 'x\\x0ABcc: y\\\\z' holds a control character\n");
    EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
  }
  try {
    mailer::RefuseUnsafeAttachmentName("caf\xc3\xa9 \xe2\x80\xaegnp.exe");
  } catch (const mailer::MailerFailure& failure) {
    // Valid UTF-8 letters are shown as they are. Only the bytes of the refused character are
    // written as \xHH.
    EXPECT_STREQ(failure.what(), "Attachment name 'caf\xc3\xa9 \\xE2\\x80\\xAEgnp.exe' holds a control character\n");
  }
}

// A name made of words and blanks stays bare. One with a comma, angle bracket, quote, backslash or
// period goes in a quoted string, with quote and backslash escaped. Non-ASCII text or any control
// byte becomes a UTF-8 encoded word. Subjects likewise encode a tab or escape byte but keep ":"
// and parentheses.
TEST(HeaderFields, SenderNamesReadAsMeant) {
  struct Case {
    std::string name;
    std::string field;
  } cases[] = {
      {"Joe User", "From: Joe User <me@x>\r\n"},
      {"Joe, Bob <ceo@bank.example>,", "From: \"Joe, Bob <ceo@bank.example>,\" <me@x>\r\n"},
      {"Joe \"J\" User", "From: \"Joe \\\"J\\\" User\" <me@x>\r\n"},
      {"back\\slash", "From: \"back\\\\slash\" <me@x>\r\n"},
      {"J. Smith", "From: \"J. Smith\" <me@x>\r\n"},
      {"J\xc3\xb6rg, Ann", "From: =?UTF-8?B?SsO2cmcsIEFubg==?= <me@x>\r\n"},
      {"bell\x07", "From: =?UTF-8?B?YmVsbAc=?= <me@x>\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailer::FromField(c.name, "me@x"), c.field) << c.name;
  }
  EXPECT_EQ(mailer::SubjectField("a\tb\x1b[31m"), "Subject: =?UTF-8?B?YQliG1szMW0=?=\r\n");
  EXPECT_EQ(mailer::SubjectField("plain: (ok)"), "Subject: plain: (ok)\r\n");
}

struct PassThrough {
  mailer::CapturedHeader header;
  std::string rest;  // what the body reader gets afterwards
};

// Reads the header with the given flags, then drains every remaining line, line ends included,
// into rest. This shows exactly what a body reader would receive next.
PassThrough Read(const std::string& input, bool readToEnd = false, bool move = false) {
  InputFd fd(input);
  platform::TextInput text(fd.file());
  PassThrough got{mailer::ReadPassThroughHeader(text, readToEnd, move), {}};
  std::string line;
  while (text.ReadLine(line)) got.rest += line;
  return got;
}

// A header is read only when the first line is a field name followed directly by a colon. The
// blank line ending it is consumed. Otherwise the first line goes to passOn and the rest of the
// input is untouched. Date, Message-ID and an 8bit Content-Transfer-Encoding are recognised with
// case ignored. A "." line stops the header, and the lines after it are left in the input.
TEST(PassThroughHeader, OnlyAnInputThatBeginsWithAFieldHasOne) {
  struct Case {
    const char* name;
    std::string input;
    bool headerRead;
    bool hasDate, hasMessageId, eightBit;
    std::string kept, passOn, rest;
  } cases[] = {
      {"a header", "Subject: s\nX: y\n  folded\n\nbody\n", true, false, false, false,
       "Subject: s\nX: y\n  folded\n", "", "body\n"},
      {"its own Date and Message-ID", "DATE: d\nmessage-id: <i>\n\nb\n", true, true, true, false,
       "DATE: d\nmessage-id: <i>\n", "", "b\n"},
      {"8bit declared", "Content-Transfer-Encoding: 8Bit\n\nb\n", true, false, false, true,
       "Content-Transfer-Encoding: 8Bit\n", "", "b\n"},
      {"no header: plain text", "Hello there\nX: y\n\n", false, false, false, false, "", "Hello there\n", "X: y\n\n"},
      {"no header: a blank before the colon", "Subject : s\n\nb\n", false, false, false, false, "",
       "Subject : s\n", "\nb\n"},
      {"no header: an empty first line", "\nX: y\n", false, false, false, false, "", "\n", "X: y\n"},
      {"the end line inside the header ends the input", "X: y\n.\nZ: z\n", true, false, false, false, "X: y\n", "",
       "Z: z\n"},
  };
  for (const auto& c : cases) {
    PassThrough got = Read(c.input);
    EXPECT_EQ(got.header.headerRead, c.headerRead) << c.name;
    EXPECT_EQ(got.header.hasDate, c.hasDate) << c.name;
    EXPECT_EQ(got.header.hasMessageId, c.hasMessageId) << c.name;
    EXPECT_EQ(got.header.eightBit, c.eightBit) << c.name;
    EXPECT_EQ(got.header.keptHeader, c.kept) << c.name;
    EXPECT_EQ(got.header.passOn, c.passOn) << c.name;
    EXPECT_EQ(got.rest, c.rest) << c.name;
  }
  // The "." line also marks the input as ended.
  EXPECT_TRUE(Read("X: y\n.\n").header.inputEnded);
  // With readToEnd the "." line does not stop reading, and everything after it joins the kept
  // header.
  EXPECT_TRUE(Read("X: y\n.\nZ: z\n", /*readToEnd=*/true).header.keptHeader == "X: y\n.\nZ: z\n");
  // With move, Content- fields are taken out of the kept header into contentFields.
  PassThrough moved = Read("Content-Type: text/plain\nX: y\n\n", false, true);
  EXPECT_EQ(moved.header.keptHeader, "X: y\n");
  EXPECT_EQ(moved.header.contentFields.lines, "Content-Type: text/plain\n");
}

// Repeats a line of 1009 bytes until the header passes kMaxHeaderBytes. The header is then not
// treated as one: passOn followed by rest must give back the input byte for byte.
TEST(PassThroughHeader, AHeaderBeyondTheBoundGoesOnUnchanged) {
  std::string line = "X-Long: " + std::string(1000, 'v') + "\n";
  std::string header;
  while (header.size() <= mailer::kMaxHeaderBytes) header += line;
  PassThrough got = Read(header + "\nbody\n");
  EXPECT_FALSE(got.header.headerRead);
  EXPECT_EQ(got.header.passOn + got.rest, header + "\nbody\n");
}

}  // namespace
