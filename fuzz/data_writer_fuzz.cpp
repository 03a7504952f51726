// Fuzz target: the message writer (line ends, dot-stuffing, end of data).
// The first input byte seeds how the rest is cut into Write calls and how
// small the writer's buffer is; the rest is the message text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailer/data_writer.h"

namespace {

// A small xorshift generator: the same seed cuts the text the same way.
class Cutter {
 public:
  explicit Cutter(unsigned char seed) : state_(0x9E3779B9u ^ seed) {}
  std::size_t Next(std::size_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % bound;
  }

 private:
  std::uint32_t state_;
};

// CRLF, a lone CR and a lone LF each become one LF; an unended last line is
// ended.
std::string NormalisedLines(std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines += '\n';
    } else {
      lines += text[i];
    }
  }
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return lines;
}

// The wire lines, their CRLF cut off; checks that CR and LF only come as a pair.
std::vector<std::string_view> WireLines(const std::string& wire) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < wire.size()) {
    std::size_t lf = wire.find('\n', start);
    fuzz::Require(lf != std::string::npos, "the output ends with a line end");
    fuzz::Require(lf > start && wire[lf - 1] == '\r', "every LF on the wire follows a CR");
    std::string_view line(wire.data() + start, lf - 1 - start);
    fuzz::Require(line.find('\r') == std::string_view::npos, "every CR on the wire comes before an LF");
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

void CheckWire(const std::string& wire, std::string_view text) {
  std::vector<std::string_view> lines = WireLines(wire);
  fuzz::Require(!lines.empty() && lines.back() == ".", "the output ends with the line \".\"");
  std::string unstuffed;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    fuzz::Require(line != ".", "no line before the end is \".\"");
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    unstuffed.append(line).append("\n");
  }
  fuzz::Require(unstuffed == NormalisedLines(text),
                "un-stuffing the output gives back the text with its line ends normalised");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  Cutter cutter(data[0]);
  std::string_view text = fuzz::AsText(data + 1, size - 1);

  std::string wire;
  bool ended = false;  // the writer's last hand-off says so, and nothing follows it
  mailer::DataWriter writer(
      [&](std::string_view bytes, bool last) {
        fuzz::Require(!ended, "nothing is handed on after the last bytes");
        wire.append(bytes);
        ended = last;
      },
      16 + cutter.Next(100));
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t take = cutter.Next(12);
    if (take == 0) writer.Write({});  // an empty write changes nothing
    take = std::min(rest.size(), take + 1);
    writer.Write(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  writer.Finish();
  fuzz::Require(ended, "the end of the message is handed on as the last bytes");
  CheckWire(wire, text);
  return 0;
}
