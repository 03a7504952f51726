#include "mailer/attachment_part.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "mailer/attachment_name.h"
#include "mailer/base64.h"
#include "mailer/failure.h"

namespace mailer {
namespace {

constexpr std::size_t kLineBytes = 54;  // 18 groups of 3 bytes: 72 characters
constexpr std::size_t kBlockLines = 1024;

// Reads until `size` bytes or the end of the file.
std::size_t ReadFull(std::FILE* file, unsigned char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = std::fread(into + got, 1, size - got, file);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(file)) throw std::system_error(errno, std::generic_category());
  return got;
}

// Encodes `size` (at most 54) bytes at `out`, without a line end; returns
// the end of what it wrote.
char* EncodeLine(const unsigned char* in, std::size_t size, char* out) {
  return Base64Into({reinterpret_cast<const char*>(in), size}, out);
}

}  // namespace

std::string MimeHeaderBlock(const std::string& boundary, const std::string& textPartFields) {
  return "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n" +
         "--" + boundary + "\r\n" + textPartFields;
}

std::string QuoteEscaped(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void EncodeBase64(std::FILE* file, DataWriter& writer, std::uint64_t limit) {
  struct Buffers {
    unsigned char in[kLineBytes * kBlockLines];
    char out[(72 + 1) * kBlockLines + 1];
  };
  auto buffers = std::make_unique<Buffers>();
  for (std::uint64_t left = limit;;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffers->in, left));
    std::size_t got = ReadFull(file, buffers->in, want);
    left -= got;
    char* out = buffers->out;
    std::size_t at = 0;
    for (; at + kLineBytes <= got; at += kLineBytes) {
      out = EncodeLine(buffers->in + at, kLineBytes, out);
      *out++ = '\n';
    }
    bool last = got < sizeof buffers->in || left == 0;
    if (last) {  // the end of the file: the last, short (maybe empty) line
      std::size_t rest = got - at;
      out = EncodeLine(buffers->in + at, rest, out);
      // The line feed follows the group count: a padded last group that is
      // the 18th of its line ends that line like any full one.
      if (rest > kLineBytes - 3) *out++ = '\n';
      *out++ = '\n';
    }
    writer.Write(std::string_view(buffers->out, static_cast<std::size_t>(out - buffers->out)));
    if (last) return;
  }
}

namespace {

std::string PartHead(const std::string& name, const std::string& boundary, const std::string& charset) {
  return "\r\n--" + boundary + "\r\n" + AttachmentFields(name, charset) + "Content-Transfer-Encoding: base64\n\n";
}

std::string PartTail(const std::string& boundary) { return "\r\n\r\n--" + boundary + "--\r\n"; }

}  // namespace

void SendAttachmentPart(std::FILE* file, std::uint64_t size, const std::string& name,
                        const std::string& boundary, DataWriter& writer, const std::string& charset) {
  writer.Write(PartHead(name, boundary, charset));
  try {
    EncodeBase64(file, writer, size);
  } catch (const std::system_error& error) {
    throw MailerFailure(FailureKind::kAttachmentUnreadable, name, error.code().message());
  }
  writer.Write(PartTail(boundary));
}

std::uint64_t AttachmentPartSize(std::uint64_t size, const std::string& name, const std::string& boundary,
                                 const std::string& charset) {
  std::uint64_t wire = 0;
  DataWriter counter([&wire](std::string_view bytes, bool) { wire += bytes.size(); });
  counter.Frame(DataWriter::Framing::kChunks);
  counter.Write(PartHead(name, boundary, charset));
  counter.Write(PartTail(boundary));
  counter.Finish();
  // Full lines of 72 characters and CRLF; the last, shorter line (which
  // takes a second line end when it is 18 groups long); one more line end.
  const std::uint64_t rest = size % kLineBytes;
  wire += size / kLineBytes * 74 + (rest + 2) / 3 * 4 + (rest > kLineBytes - 3 ? 2 : 0) + 2;
  return wire;
}

}  // namespace mailer
