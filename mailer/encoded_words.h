// Header text outside printable ASCII as RFC 2047 encoded words: the -b
// subject, the -f sender name and the attachment's name. A header carries ASCII only; bytes above 127 would
// reach the reader as whatever its mail program guesses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mailer {

// `text` as it goes into a header line after the first `lead` characters of
// that line. Printable ASCII comes back unchanged. Other text (control
// characters included) becomes "=?UTF-8?B?...?="
// words when it is UTF-8, else "=?windows-1252?B?...?=" words: each word at
// most 75 characters and never ending inside a UTF-8 character, one word a
// line, the lines folded with CRLF and a blank and at most 76 characters
// long. Readers join adjacent words without the folding between them.
std::string HeaderText(std::string_view text, std::size_t lead);

// `text` as encoded words whatever it holds, as HeaderText writes text that
// is not printable ASCII: for a value a reader would otherwise take for
// words to decode, or that is too long for one line.
std::string EncodedWords(std::string_view text, std::size_t lead);

// A display name as it goes before "<address>": encoded words as above when
// it is not printable ASCII; else the name itself when it is a phrase of
// atoms, or an RFC 5322 quoted string ('"' and '\' escaped) when it holds
// specials, so that no reader takes part of it for an address.
std::string DisplayName(std::string_view name, std::size_t lead);

}  // namespace mailer
