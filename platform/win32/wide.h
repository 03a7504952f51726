// Win32 only: text crosses into the system as UTF-16 and comes back as
// UTF-8, which is what the programs carry inside. The system's "W" calls are
// the only ones that see every character; the "A" calls lose what the ANSI
// code page lacks.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// `text` as UTF-16 for a "W" call. Text that is not valid UTF-8 is taken as
// text in the ANSI code page, as the "A" calls took it: a path or value
// saved by an older tool in that code page still names the same thing.
std::wstring Wide(std::string_view text);

// UTF-16 from the system as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view text);

}  // namespace platform::win32
