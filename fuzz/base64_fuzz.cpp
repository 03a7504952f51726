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
#include "tests/base64_decoder.h"

namespace {

constexpr std::size_t kMaxLine = 72;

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
  mailer::DataWriter writer([&](std::string_view bytes, bool) { wire.append(bytes); });
  mailer::EncodeBase64(file, writer);
  writer.Flush();

  std::optional<std::string> decoded = base64_check::Decoded(JoinedLines(wire));
  fuzz::Require(decoded.has_value(), "the encoding is valid base64");
  fuzz::Require(*decoded == fuzz::AsText(data, size), "decoding the encoding gives back the file");
  return 0;
}
