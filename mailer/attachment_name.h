// What the attachment part's header says of the file: its Content-Type by
// the name's extension, and its name as every reader shows it. A plain name
// goes quoted (name="...", filename="..."); a name beyond printable ASCII,
// holding '"', '\' or "=?" (which readers decode), or too long for a
// 998-character line goes as an RFC 2231 filename*= (in numbered pieces
// when long) and, for readers that know only that, a name= that is quoted
// ASCII or RFC 2047 words.
#pragma once

#include <string>
#include <string_view>

namespace mailer {

// "application/pdf" and the like from a fixed table by extension, any
// letter case; "text/plain" with `charset` when one is set;
// "application/octet-stream" for any other name.
std::string ContentTypeFor(std::string_view name, const std::string& charset);

// The part's Content-Type and Content-Disposition fields, each line ending
// in "\n"; folded before 78 characters except a quoted ASCII name, and no
// line over 998 characters whatever the name.
std::string AttachmentFields(const std::string& name, const std::string& charset);

// Throws MailerFailure when `name` holds a control character, which would
// break the part's header (a wildcard can match such a file name), or, in a
// UTF-8 name, a C1 or bidirectional control, which makes a reader show
// another name ("photo\u202egnp.exe" as "photoexe.png").
void RefuseUnsafeAttachmentName(const std::string& name);

}  // namespace mailer
