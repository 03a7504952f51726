// The header fields velomar writes itself, each a whole field ending in
// CRLF: From and To (-h), Subject (-b) and the MIME fields of the text.
#pragma once

#include <string>
#include <vector>

namespace mailer {

// "From: name <address>"; a name outside ASCII as encoded words.
std::string FromField(const std::string& name, const std::string& address);

// "Subject: subject"; a subject outside ASCII as encoded words.
std::string SubjectField(const std::string& subject);

// "To: a, b, c", folded before an address that would take the line past 78
// characters; "To: undisclosed-recipients:;" for no address, so that a
// distribution list is never shown to its members.
std::string ToField(const std::vector<std::string>& addresses);

// The text's own MIME fields in a message without attachment: the body in
// `charset`, 8bit.
std::string TextMimeFields(const std::string& charset);

// The text part's Content-Type and Content-Transfer-Encoding in a message
// with attachment: us-ascii and 7bit without a charset setting, else that
// charset and 8bit.
std::string TextPartContentType(const std::string& charset);
std::string TextPartTransferEncoding(const std::string& charset);

}  // namespace mailer
