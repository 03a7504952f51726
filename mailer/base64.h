// Base64 (RFC 4648, padded), written straight into the caller's buffer, so
// that a secret is encoded in its own locked-down buffer and an attachment
// a line at a time, and as one string for the short texts of the dialogue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mailer {

// The encoded size of `bytes` bytes.
constexpr std::size_t Base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Encodes `bytes` at `out`, which has room for Base64Size(bytes.size());
// returns the end of what it wrote. No line end.
char* Base64Into(std::string_view bytes, char* out);

// `bytes` in base64, on one line.
std::string Base64(std::string_view bytes);

}  // namespace mailer
