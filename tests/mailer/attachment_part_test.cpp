// The attachment part: base64 layout and content, the MIME lines.
#include "mailer/attachment_part.h"

#include "mailer/failure.h"
#include "tests/base64_decoder.h"
#include "tests/fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#endif
#include <random>

using namespace std::string_literals;

namespace {

// The encoding decoded back by a decoder of its own; its CRLF line ends go.
std::string Decode(const std::string& wire) {
  std::string groups;
  for (char c : wire) {
    if (c != '\r' && c != '\n') groups += c;
  }
  return base64_check::Decoded(groups).value_or("(not base64)");
}

std::string Encode(const std::string& content) {
  std::FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);
  std::string wire;
  mailer::DataWriter writer([&](std::string_view b, bool) { wire += b; }, 4096);
  mailer::EncodeBase64(file, writer);
  writer.Flush();
  std::fclose(file);
  return wire;
}

std::string Bytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(Base64, LineLayout) {
  const std::string full(72, 'A');
  const std::string groups17(68, 'A');
  // The line feed follows the group count: whenever the last group, padded
  // or not, is the 18th of its line, that line ends and then the encoding.
  struct Case {
    std::size_t size;
    std::string want;  // with A for any encoded character
  } cases[] = {
      {0, "\r\n"},
      {1, "AA==\r\n"},
      {2, "AAA=\r\n"},
      {3, "AAAA\r\n"},
      {51, groups17 + "\r\n"},
      {52, groups17 + "AA==\r\n\r\n"},
      {53, groups17 + "AAA=\r\n\r\n"},
      {54, full + "\r\n\r\n"},
      {55, full + "\r\nAA==\r\n"},
      {107, full + "\r\n" + groups17 + "AAA=\r\n\r\n"},
      {108, full + "\r\n" + full + "\r\n\r\n"},
      {54 * 1024 + 53, "(by count)"},  // the padded 18th group at the end of a read block
  };
  for (auto c : cases) {
    if (c.want == "(by count)") {
      c.want.clear();
      for (std::size_t line = 0; line < c.size / 54; ++line) c.want += full + "\r\n";
      c.want += groups17 + "AAA=\r\n\r\n";
    }
    std::string got = Encode(std::string(c.size, '\0'));  // zero bytes encode as 'A'
    EXPECT_EQ(got, c.want) << "size " << c.size;
  }
}

TEST(Base64, DecodesBackToTheFile) {
  std::string special = "\r\n\x1a\r\r\n\n\x1a\0.\n.\r\n"s;
  for (std::size_t size : {0u, 1u, 2u, 3u, 52u, 53u, 54u, 55u, 108u, 1000003u}) {
    std::string content = Bytes(size, static_cast<unsigned>(size));
    std::string wire = Encode(content);
    EXPECT_EQ(Decode(wire), content) << "size " << size;
    EXPECT_EQ(wire.find(".\r\n"), std::string::npos);
  }
  EXPECT_EQ(Decode(Encode(special)), special);
  std::string wire = Encode(Bytes(200000));
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\n') {
      ASSERT_EQ(wire[i - 1], '\r') << "bare LF at " << i;
    }
  }
}

TEST(AttachmentPart, FrameAroundTheEncoding) {
  std::FILE* file = std::tmpfile();
  std::fputs("hi", file);
  std::rewind(file);
  std::string wire;
  mailer::DataWriter writer([&](std::string_view b, bool) { wire += b; });
  mailer::SendAttachmentPart(file, 2, "say \"hi\"\\.txt", "divider_b0", writer);
  writer.Finish();
  std::fclose(file);
  EXPECT_EQ(wire,
            "\r\n--divider_b0\r\n"
            "Content-Type: text/plain;\r\n name=\"say \\\"hi\\\"\\\\.txt\"\r\n"
            "Content-Disposition: attachment;\r\n filename*=UTF-8''say%20%22hi%22%5C.txt\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n"
            "aGk=\r\n"
            "\r\n\r\n--divider_b0--\r\n.\r\n");
}

// The size declared to the server before the file is read is the part's
// bytes on the wire, however its last line ends; a file that grew since it
// was opened goes as it was then.
TEST(AttachmentPart, SizeKnownBeforeReading) {
  for (std::size_t size : {0u, 1u, 51u, 52u, 53u, 54u, 55u, 108u, 54u * 1024u, 54u * 1024u + 53u}) {
    std::string content = Bytes(size + 7, static_cast<unsigned>(size));
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    std::string wire;
    mailer::DataWriter writer([&](std::string_view b, bool) { wire += b; });
    writer.Frame(mailer::DataWriter::Framing::kChunks);
    mailer::SendAttachmentPart(file, size, "r\u00e9sum\u00e9 2.pdf", "divider_b0", writer);
    writer.Finish();
    std::fclose(file);
    EXPECT_EQ(wire.size(), mailer::AttachmentPartSize(size, "r\u00e9sum\u00e9 2.pdf", "divider_b0")) << "size " << size;
    std::size_t start = wire.find("base64\r\n\r\n") + 10;
    std::size_t end = wire.rfind("\r\n\r\n--divider_b0--");
    EXPECT_EQ(Decode(wire.substr(start, end - start)), content.substr(0, size)) << "size " << size;
  }
}

// A stream that opens but cannot be read: a directory on POSIX; on Windows,
// where a directory does not open, a file whose descriptor was closed under it.
std::FILE* UnreadableStream(const fixtures::TempDir& dir) {
#ifdef _WIN32
  std::FILE* file = std::fopen(dir.Write("closed", "x").c_str(), "rb");
  if (file != nullptr) _close(_fileno(file));
  return file;
#else
  (void)dir;
  return std::fopen("/", "rb");
#endif
}

TEST(AttachmentPart, ReadErrorStopsTheMessage) {
  fixtures::TempDir dir;
  std::FILE* directory = UnreadableStream(dir);
  ASSERT_NE(directory, nullptr);
  std::string wire;
  mailer::DataWriter writer([&](std::string_view b, bool) { wire += b; });
  try {
    mailer::SendAttachmentPart(directory, 100, "root", "divider_b0", writer);
    FAIL() << "a read error went unnoticed";
  } catch (const mailer::MailerFailure& failure) {
    EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
    EXPECT_EQ(std::string(failure.what()).rfind("Attachment 'root' could not be read: ", 0), 0u);
  }
  std::fclose(directory);
}

}  // namespace
