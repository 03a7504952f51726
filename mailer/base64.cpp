/*
 * Encodes bytes in groups of three, each giving four alphabet characters, and pads a final group
 * of one or two bytes with "=". Base64Into writes into the caller's buffer; Base64 sizes a string
 * with Base64Size and fills it.
 */
#include "mailer/base64.h"

namespace mailer {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* Base64Into(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indices, most significant first.
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // Example: the single byte 0x4D gives indices 19 and 16, so "TQ==".
  if (size - i == 1) {
    *out++ = kAlphabet[in[i] >> 2];
    *out++ = kAlphabet[(in[i] & 3) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (size - i == 2) {
    *out++ = kAlphabet[in[i] >> 2];
    *out++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = kAlphabet[(in[i + 1] & 15) << 2];
    *out++ = '=';
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  std::string encoded(Base64Size(bytes.size()), '\0');
  Base64Into(bytes, encoded.data());
  return encoded;
}

}  // namespace mailer
