// What the attachment part's header says of the file: its Content-Type by
// the name's extension, and its name as every reader shows it. A plain name
// goes quoted (name="...", filename="..."); a name beyond printable ASCII or
// holding '"' or '\' goes as an RFC 2231 filename*= (in numbered pieces when
// long) and, for readers that know only that, an RFC 2047 name=.
#pragma once

#include <string>
#include <string_view>

namespace mailer {

// "application/pdf" and the like from a fixed table by extension, any
// letter case; "text/plain" with `charset` when one is set;
// "application/octet-stream" for any other name.
std::string ContentTypeFor(std::string_view name, const std::string& charset);

// The part's Content-Type and Content-Disposition fields, each line ending
// in "\n" and folded before 78 characters.
std::string AttachmentFields(const std::string& name, const std::string& charset);

// Throws MailerFailure when `name` holds a control character, which would
// break the part's header (a wildcard can match such a file name).
void RefuseUnsafeAttachmentName(const std::string& name);

}  // namespace mailer
