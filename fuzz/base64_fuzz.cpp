// Fuzz target: the attachment's base64 encoder, as it goes out through the
// data writer. The input is the file's content; the encoding is checked by
// decoding it back.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mailer/attachment_part.h"
#include "mailer/data_writer.h"

namespace {

constexpr std::size_t kMaxLine = 72;

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 2045 decoding of whole groups: "=" only as padding at the very
// end; nothing when the text is not such an encoding.
std::optional<std::string> Decoded(std::string_view groups) {
  if (groups.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < groups.size(); at += 4) {
    bool lastGroup = at + 4 == groups.size();
    std::size_t padding = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      char c = groups[at + i];
      if (c == '=' && lastGroup && i >= 2) {
        ++padding;
        value <<= 6;
        continue;
      }
      int sextet = SextetOf(c);
      if (sextet < 0 || padding > 0) return std::nullopt;
      value = (value << 6) | static_cast<unsigned>(sextet);
    }
    bytes += static_cast<char>(value >> 16);
    if (padding < 2) bytes += static_cast<char>((value >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(value & 0xFF);
  }
  return bytes;
}

// Every line of `wire` without its CRLF, joined; checks the line lengths.
std::string JoinedLines(const std::string& wire) {
  fuzz::Require(wire.size() >= 2 && wire.compare(wire.size() - 2, 2, "\r\n") == 0,
                "the encoding ends in CRLF");
  std::string joined;
  for (std::size_t start = 0; start < wire.size();) {
    std::size_t end = wire.find("\r\n", start);
    fuzz::Require(end != std::string::npos, "every line ends in CRLF");
    fuzz::Require(end - start <= kMaxLine, "a line is at most 72 characters");
    fuzz::Require((end - start) % 4 == 0, "a line holds whole groups of four");
    joined.append(wire, start, end - start);
    start = end + 2;
  }
  return joined;
}

std::FILE* ReusedFile() {
  static std::FILE* file = std::tmpfile();
  fuzz::Require(file != nullptr, "tmpfile succeeds");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::FILE* file = ReusedFile();
  fuzz::Require(::ftruncate(::fileno(file), 0) == 0, "the file can be emptied");
  std::rewind(file);
  fuzz::Require(std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0, "the file is written");
  std::rewind(file);

  std::string wire;
  mailer::DataWriter writer([&](std::string_view bytes) { wire.append(bytes); });
  mailer::EncodeBase64(file, writer);
  writer.Flush();

  std::optional<std::string> decoded = Decoded(JoinedLines(wire));
  fuzz::Require(decoded.has_value(), "the encoding is valid base64");
  fuzz::Require(*decoded == fuzz::AsText(data, size), "decoding the encoding gives back the file");
  return 0;
}
