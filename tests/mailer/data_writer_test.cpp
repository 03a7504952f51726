// The data writer: CRLF line ends, dot-stuffing, the end line, buffering.
#include "mailer/data_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorded {
  std::string bytes;
  std::vector<std::size_t> sends;
};

std::string Written(const std::vector<std::string>& writes, std::size_t capacity = 1 << 16) {
  Recorded rec;
  mailer::DataWriter writer([&](std::string_view b, bool) { rec.bytes += b; }, capacity);
  for (const auto& w : writes) writer.Write(w);
  writer.Finish();
  return rec.bytes;
}

TEST(DataWriter, LineEndsDotsAndEndOfData) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {{"a\nb\n"}, "a\r\nb\r\n.\r\n"},
      {{"a\r\nb\r\n"}, "a\r\nb\r\n.\r\n"},
      {{"lone\rcr\n"}, "lone\r\ncr\r\n.\r\n"},
      {{"no end"}, "no end\r\n.\r\n"},                 // CRLF "." CRLF when the data is open
      {{""}, ".\r\n"},
      {{".\n", "..\n", ".x\n"}, "..\r\n...\r\n..x\r\n.\r\n"},
      {{"a.b\n.c"}, "a.b\r\n..c\r\n.\r\n"},            // only a dot at a line start is doubled
      {{"a\r", "\nb"}, "a\r\nb\r\n.\r\n"},             // CR and LF split across writes
      {{"a\r"}, "a\r\n.\r\n"},                         // a CR at the very end
      {{"li", "ne\n", ".", "dot\n"}, "line\r\n..dot\r\n.\r\n"},
      {{"x\n\n"}, "x\r\n\r\n.\r\n"},                   // an empty last line is kept
      {{"\r\n.\r\n"}, "\r\n..\r\n.\r\n"},              // a smuggled end of data is stuffed
      {{"a\n\rb"}, "a\r\n\r\nb\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.writes), c.want) << "writes " << testing::PrintToString(c.writes);
  }
}

TEST(DataWriter, SameBytesWhateverTheBufferSize) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += (i % 7 == 0 ? "." : "") + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  std::string want = Written({text});
  for (std::size_t capacity : {16u, 17u, 100u, 4096u}) {
    EXPECT_EQ(Written({text}, capacity), want) << "capacity " << capacity;
  }
}

// Only Finish's send is marked last: the sink ends the message on it.
TEST(DataWriter, SendsInLargeChunksOnlyWhenFullOrFinished) {
  Recorded rec;
  std::vector<bool> last;
  mailer::DataWriter writer(
      [&](std::string_view b, bool isLast) {
        rec.sends.push_back(b.size());
        last.push_back(isLast);
      },
      1000);
  for (int i = 0; i < 100; ++i) writer.Write("0123456789012345678\n");  // 21 bytes on the wire each
  EXPECT_EQ(rec.sends, (std::vector<std::size_t>{1000, 1000}));
  writer.Finish();
  EXPECT_EQ(rec.sends.back(), 100u + 3u);
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
}

// Text handed on before a part that begins with its own line end: a CR at
// its very end goes out as the line end it would have become.
TEST(DataWriter, FlushBeforeLineEndSettlesATrailingCr) {
  Recorded rec;
  mailer::DataWriter writer([&](std::string_view b, bool) { rec.bytes += b; });
  writer.Frame(mailer::DataWriter::Framing::kChunks);
  writer.Write("open\r");
  writer.FlushBeforeLineEnd();
  EXPECT_EQ(rec.bytes, "open\r\n");
  writer.Write("last");
  writer.FlushBeforeLineEnd();
  EXPECT_EQ(rec.bytes, "open\r\nlast");  // an open line stays open
}

}  // namespace
