/*
 * WipeBytes stores zeros through a volatile pointer so they are kept. KeepPasswordLine cuts the
 * used bytes at the first LF, drops a CR before it and wipes the rest; an empty line, or one
 * holding NUL, is wiped and refused.
 */
#include "platform/secret_line.h"

#include <algorithm>

#include "platform/secret_source.h"

namespace platform {

void WipeBytes(char* bytes, std::size_t size) {
  volatile char* p = bytes;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void Wipe(std::string& text) {
  WipeBytes(text.data(), text.size());
  text.clear();
}

std::size_t KeepPasswordLine(std::span<char> into, std::size_t used, const std::string& source,
                             const std::string& verb) {
  std::size_t length = static_cast<std::size_t>(std::find(into.data(), into.data() + used, '\n') - into.data());
  // "pw\r\nx" with used 5 keeps length 2 and wipes 3 bytes.
  if (length > 0 && into[length - 1] == '\r') --length;
  WipeBytes(into.data() + length, used - length);
  if (length == 0) throw SecretError(source + " " + verb + " no password");
  if (std::find(into.data(), into.data() + length, '\0') != into.data() + length) {
    WipeBytes(into.data(), length);
    throw SecretError(source + " " + verb + " a NUL byte in its password");
  }
  return length;
}

}  // namespace platform
