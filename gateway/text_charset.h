// The character set of a text typed into the form. A page served as UTF-8
// (the sample form) has the browser send UTF-8; an older page that declares
// no character set has it send windows-1252, the browsers' default for such
// pages in the West.
#pragma once

#include <optional>
#include <string_view>

namespace gateway {

// Nothing for plain ASCII; "utf-8" for text that is valid UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF); else "windows-1252".
std::optional<std::string_view> TextCharset(std::string_view text);

}  // namespace gateway
