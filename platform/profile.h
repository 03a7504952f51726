// Settings file reader: INI files as Windows users know them.
//
// [section] headers and key=value lines; names match without regard to ASCII
// case; blanks around names and values are dropped; one pair of enclosing
// double quotes is removed; ';' and '#' start comment lines; CRLF reads as LF;
// the first occurrence of a section or key wins. A UTF-8 byte-order mark is
// skipped; a UTF-16 file (either byte order, with its mark) reads as its
// characters in UTF-8. A missing or unreadable file
// reads as an empty one. A Profile reads its file once; the free functions
// open the file afresh for every read, so their callers keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The longest value a string read yields; longer values are cut.
inline constexpr std::size_t kProfileValueMax = 259;

// One settings file, read once.
class Profile {
 public:
  // Reads the file at `path`. A missing file reads as an empty one, and so
  // does one that is there but cannot be read; problem() then says why.
  explicit Profile(const std::string& path);
  // Overwrites the text it read: a settings file may hold a secret (a
  // PasswordCommand that writes the password itself).
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  // A move leaves no copy of the text behind in the profile moved from.
  Profile(Profile&& other) noexcept;
  Profile& operator=(Profile&& other) noexcept;

  // As ReadProfileString and ReadProfileInt below.
  std::string String(std::string_view section, std::string_view key, std::string_view fallback) const;
  long Int(std::string_view section, std::string_view key, long fallback) const;
  // The key names of the first [section], as written, in the file's order.
  std::vector<std::string> Keys(std::string_view section) const;

  const std::string& path() const { return path_; }
  // Empty, or the cause why the file that is there could not be read.
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  std::string text_;
  std::string problem_;
};

// The key's value (cut to kProfileValueMax), or `fallback` when the file,
// section or key is missing. The yielded count is the result's size.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, const std::string& path);

// The value's optional sign and leading decimal digits; `fallback` when the key
// is missing or its value does not start with a number.
long ReadProfileInt(std::string_view section, std::string_view key, long fallback,
                    const std::string& path);

}  // namespace platform
