// Settings file reader: INI files as Windows users know them.
//
// [section] headers and key=value lines; names match without regard to ASCII
// case; blanks around names and values are dropped; one pair of enclosing
// double quotes is removed; ';' and '#' start comment lines; CRLF reads as LF;
// the first occurrence of a section or key wins. A UTF-8 byte-order mark is
// skipped; a UTF-16 file (either byte order, with its mark) reads as its
// characters in UTF-8. A missing or unreadable file
// reads as an empty one. Every read opens the file afresh, so callers keep no
// state between reads.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The longest value a string read yields; longer values are cut.
inline constexpr std::size_t kProfileValueMax = 259;

// The key's value (cut to kProfileValueMax), or `fallback` when the file,
// section or key is missing. The yielded count is the result's size.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, const std::string& path);

// The value's optional sign and leading decimal digits; `fallback` when the key
// is missing or its value does not start with a number.
long ReadProfileInt(std::string_view section, std::string_view key, long fallback,
                    const std::string& path);

}  // namespace platform
