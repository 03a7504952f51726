// The header text velomar writes: the date, encoded words, To folding.
#include "mailer/header_fields.h"

#include <gtest/gtest.h>

#include <regex>

#include "mailer/encoded_words.h"
#include "mailer/message_stamp.h"
#include "platform/utf8.h"
#include "tests/base64_decoder.h"

namespace {

// Splits a field into its lines without their CRLFs. Any text left after the last CRLF is reported
// as a failure and dropped, so a field that does not end in CRLF is caught. For example, "To:
// a\r\n b\r\n" gives "To: a" and " b".
std::vector<std::string> Lines(const std::string& field) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < field.size();) {
    std::size_t end = field.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "a line without CRLF in " << field;
    if (end == std::string::npos) break;
    lines.push_back(field.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Decodes a run of B-encoded words as a reader does, checking each word's
// form and that every word is whole text of its charset.
std::string DecodeWords(const std::string& text, const std::string& charset) {
  // Group 1 captures the charset and group 2 the Base64 text. Only B encoding matches, so a word
  // in any other form stays as gap text and fails the check between words.
  static const std::regex word("=\\?([^?]+)\\?B\\?([A-Za-z0-9+/=]*)\\?=");
  std::string decoded;
  std::string between;
  auto rest = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
    // The gap runs from the end of the previous word to the start of this one. The only gap
    // allowed is none at all, or a fold made of CRLF and one blank.
    between = std::string(rest, text.cbegin() + it->position());
    EXPECT_TRUE(between.empty() || between == "\r\n ") << "between words: " << testing::PrintToString(between);
    EXPECT_EQ((*it)[1], charset);
    // 75 characters is the most an encoded word may take, delimiters included.
    EXPECT_LE(it->length(), 75) << it->str();
    auto bytes = base64_check::Decoded((*it)[2].str());
    EXPECT_TRUE(bytes.has_value()) << it->str();
    if (charset == "UTF-8") {
      // Each word has to decode to complete UTF-8 on its own. This proves that no multi-byte
      // character is split across two words.
      EXPECT_TRUE(platform::IsUtf8(bytes.value_or(""))) << "a word splits a character: " << it->str();
    }
    decoded += bytes.value_or("");
    // Moves the start of the next gap past this word. The check after the loop then tests whatever
    // text follows the last match.
    rest = text.cbegin() + it->position() + it->length();
  }
  // Fails if text trails the last word, or if a non-empty text held no word at all. An empty text
  // passes and decodes to "".
  EXPECT_TRUE(rest == text.cend()) << "text after the last word in " << text;
  return decoded;
}

// A pure-ASCII subject must come out exactly as given, even at 300 characters. Any other subject
// must become only encoded words in the expected charset. Text that is not well-formed UTF-8 is
// labelled windows-1252.
TEST(EncodedWords, AsciiStaysAndTheRestIsEncodedWhole) {
  const std::string mixed = "Grüße aus Köln — 東京 🎉 ";
  std::string longUtf8;
  // Twelve copies give a subject long enough to need several words and folds.
  for (int i = 0; i < 12; ++i) longUtf8 += mixed;
  struct Case {
    const char* name;
    std::string text;
    std::string charset;  // empty: unchanged
  } cases[] = {
      {"ascii, long", std::string(300, 'a') + " b (c) \"d\"", ""},
      {"utf-8, short", "Jörg", "UTF-8"},
      {"utf-8, long, 1 to 4 byte characters", longUtf8, "UTF-8"},
      {"latin-1 bytes", "Gr\xfc\xdf" "e", "windows-1252"},
      {"long windows-1252", std::string(200, '\xe9'), "windows-1252"},
      {"overlong form", "a\xc0\xaf", "windows-1252"},
      {"surrogate", "a\xed\xa0\x80", "windows-1252"},
      {"above U+10FFFF", "a\xf4\x90\x80\x80", "windows-1252"},
      {"cut character at the end", "a\xe2\x82", "windows-1252"},
  };
  for (const auto& c : cases) {
    std::string field = mailer::SubjectField(c.text);
    if (c.charset.empty()) {
      EXPECT_EQ(field, "Subject: " + c.text + "\r\n") << c.name;
      continue;
    }
    // Every line must stay within 76 characters.
    for (const auto& line : Lines(field)) EXPECT_LE(line.size(), 76u) << c.name << ": " << line;
    // "Subject: " is 9 characters and the final CRLF is 2. So substr(9, size - 11) leaves only the
    // words and the folds between them.
    std::string words = field.substr(9, field.size() - 11);
    EXPECT_EQ(DecodeWords(words, c.charset), c.text) << c.name;
  }
}

TEST(EncodedWords, Utf8Validity) {
  EXPECT_TRUE(platform::IsUtf8(""));
  EXPECT_TRUE(platform::IsUtf8("plain"));
  EXPECT_TRUE(platform::IsUtf8("\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"));
  // Every string in this list must fail on its own. The last one, "\xc3", is a lead byte with
  // nothing after it.
  for (const char* bad : {"\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf5\x80\x80\x80",
                          "\xff", "\xc3"}) {
    EXPECT_FALSE(platform::IsUtf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

// A plain ASCII name stays as typed. With a long non-ASCII name, the address cannot fit on the
// same line, so the field must end with a fold, a blank, the bracketed address and CRLF.
TEST(HeaderFields, FromKeepsAsciiAndFoldsBeforeALongAddress) {
  EXPECT_EQ(mailer::FromField("Joe User", "joe@x"), "From: Joe User <joe@x>\r\n");
  std::string field = mailer::FromField("Jörg Ünterberger-Österreicher von Großmann", std::string(60, 'a') + "@x");
  for (const auto& line : Lines(field)) EXPECT_LE(line.size(), 78u) << line;
  const std::string tail = "\r\n <" + std::string(60, 'a') + "@x>\r\n";
  EXPECT_EQ(field.substr(field.size() - tail.size()), tail);
}

// With no recipients the field names the undisclosed group. Thirty addresses must fold into more
// than five lines, each at most 78 characters. Joining the lines with the CRLFs removed must give
// back "To: " and the ", "-joined list, so every fold sits just before an existing blank.
TEST(HeaderFields, ToListsFoldedOrUndisclosed) {
  EXPECT_EQ(mailer::ToField({}), "To: undisclosed-recipients:;\r\n");
  EXPECT_EQ(mailer::ToField({"a@x"}), "To: a@x\r\n");
  EXPECT_EQ(mailer::ToField({"a@x", "b@x", "c@x"}), "To: a@x, b@x, c@x\r\n");
  std::vector<std::string> many;
  std::string joined;
  for (int i = 0; i < 30; ++i) {
    many.push_back("recipient" + std::to_string(i) + "@example.test");
    joined += (i ? ", " : "") + many.back();
  }
  std::string field = mailer::ToField(many);
  auto lines = Lines(field);
  EXPECT_GT(lines.size(), 5u);
  std::string unfolded;
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), 78u) << line;
    unfolded += line;
  }
  EXPECT_EQ(unfolded, "To: " + joined);
}

// In each case the second-to-last number is the zone offset in minutes. For example, -330 becomes
// -0530 and -45 becomes -0045, keeping the sign under an hour. The fourth number picks the day
// name, with 0 for Sunday. A seconds value of 60 is printed as given.
TEST(MessageStamp, DateIsRfc5322WithItsZone) {
  struct Case {
    platform::LocalTime time;
    const char* want;
  } cases[] = {
      {{2026, 12, 5, 6, 9, 3, 7, 60, 0}, "Sat, 5 Dec 2026 09:03:07 +0100"},
      {{2024, 1, 31, 3, 23, 59, 60, -330, 0}, "Wed, 31 Jan 2024 23:59:60 -0530"},
      {{1999, 7, 4, 0, 0, 0, 0, 0, 0}, "Sun, 4 Jul 1999 00:00:00 +0000"},
      {{2030, 10, 15, 2, 12, 30, 45, 345, 0}, "Tue, 15 Oct 2030 12:30:45 +0545"},
      {{2030, 10, 15, 2, 12, 30, 45, -45, 0}, "Tue, 15 Oct 2030 12:30:45 -0045"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailer::FormatDate(c.time), c.want);
}

TEST(MessageStamp, IdInTheDomainAndBoundariesNeverRepeat) {
  auto first = mailer::MakeMessageStamp("mail.example.test");
  auto second = mailer::MakeMessageStamp("mail.example.test");
  // The id is two decimal numbers joined by a dot, then 16 hex digits and "@" with the given
  // domain. The boundary is "divider_" followed by 32 hex digits.
  EXPECT_TRUE(std::regex_match(first.messageId, std::regex("<[0-9]+\\.[0-9]+\\.[0-9a-f]{16}@mail\\.example\\.test>")))
      << first.messageId;
  EXPECT_TRUE(std::regex_match(first.boundary, std::regex("divider_[0-9a-f]{32}"))) << first.boundary;
  EXPECT_NE(first.messageId, second.messageId);  // same second, same process: the random bits differ
  EXPECT_NE(first.boundary, second.boundary);
}

}  // namespace
