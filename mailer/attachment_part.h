// The attachment: the MIME part after the text, its file in base64 (RFC
// 2045 alphabet), 18 groups (72 characters) to a line, and the closing
// boundary. The file is streamed; it is never held whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "mailer/data_writer.h"

namespace mailer {

// The MIME lines that go into the message header when there is an
// attachment: the multipart fields, which end the message header, then the
// first delimiter and the text part's fields, whose end the caller writes.
std::string MimeHeaderBlock(const std::string& boundary, const std::string& textPartFields);

// `name` with '"' and '\' escaped, fit to stand between double quotes.
std::string QuoteEscaped(const std::string& name);

// Encodes `file` (read to its end, or `limit` bytes of it) onto `writer`:
// every line of 18 groups ends in "\n", the last one too when its last
// group is padded, and the encoding always ends with one more "\n" after
// the last group (so a file of 0 bytes encodes as "\n"). Throws
// std::system_error when the file cannot be read to its end.
void EncodeBase64(std::FILE* file, DataWriter& writer, std::uint64_t limit = UINT64_MAX);

// Sends the attachment part of the open `file`, its type by its name
// (`charset` for a text file): `size` bytes of it (its size when it was
// opened), or fewer should it end sooner. Throws MailerFailure when the file
// cannot be read: the message is then incomplete and must not be ended.
void SendAttachmentPart(std::FILE* file, std::uint64_t size, const std::string& name,
                        const std::string& boundary, DataWriter& writer, const std::string& charset = {});

// What SendAttachmentPart puts on the wire for a file of `size` bytes, in
// octets (CRLF line ends, before dot-stuffing), without reading the file.
std::uint64_t AttachmentPartSize(std::uint64_t size, const std::string& name, const std::string& boundary,
                                 const std::string& charset = {});

}  // namespace mailer
