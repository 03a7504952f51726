// Text velomar did not write itself (a server's reply, the mechanisms it
// offers, a command's error output, a file or recipient name) as it goes
// onto a terminal or into a caller's log: one line that shows every byte
// and moves no cursor.
#pragma once

#include <string>
#include <string_view>

namespace mailer {

// `text` with every control character written as \xNN, byte by byte, and a
// backslash as \\, so the line can be read back unchanged. Control
// characters are C0 and DEL; in valid UTF-8 also the C1 controls U+0080 to
// U+009F (\xC2\x80 to \xC2\x9F) and the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069, which reorder what a terminal shows; in text
// that is not UTF-8, every byte from 0x80 to 0x9F, which some terminals
// take for C1 controls. All other characters pass as they are.
std::string EscapedText(std::string_view text);

// True when `text` is valid UTF-8 and holds a C1 or a bidirectional
// control: a name that would show as something else than it is.
bool HoldsUnicodeControl(std::string_view text);

}  // namespace mailer
