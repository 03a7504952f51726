// Which character set a text is in: ASCII, UTF-8, or the bytes of a
// page or tool that declares none.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextCharset, AsciiUtf8OrWindows1252) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // null: ASCII, no character set said
  } cases[] = {
      {"empty", "", nullptr},
      {"ASCII with control bytes", std::string("a\r\n.\x1a\x7f", 6), nullptr},
      {"two, three and four bytes", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x93\xa0", "utf-8"},
      {"the highest code point, U+10FFFF", "\xf4\x8f\xbf\xbf", "utf-8"},
      {"windows-1252 umlauts", "Gr\xfc\xdf" "e", "windows-1252"},
      {"a lone continuation byte", "a\x80", "windows-1252"},
      {"a sequence cut short by the end", "\xe2\x82", "windows-1252"},
      {"a sequence cut short by ASCII", "\xc3" "a", "windows-1252"},
      {"an overlong two-byte form", "\xc0\xaf", "windows-1252"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "windows-1252"},
      {"a surrogate", "\xed\xa0\x80", "windows-1252"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "windows-1252"},
      {"valid UTF-8, then one stray byte", "\xc3\xbc\xe9", "windows-1252"},
  };
  for (const auto& c : cases) {
    // Whole, and one byte at a time: a character split between pieces is
    // judged as one.
    platform::CharsetFinder bytewise;
    for (char byte : c.text) bytewise.Add(std::string_view(&byte, 1));
    for (std::optional<std::string_view> got : {platform::TextCharset(c.text), bytewise.Charset()}) {
      EXPECT_EQ(got.value_or("(ASCII)"), c.want ? c.want : "(ASCII)") << c.name;
    }
  }
}

}  // namespace
