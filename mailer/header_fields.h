// The header fields velomar writes itself, each a whole field ending in
// CRLF: From and To (-h), Subject (-b) and the MIME fields of the text.
#pragma once

#include <string>
#include <vector>

namespace mailer {

// "From: name <address>"; a name outside ASCII as encoded words, a name
// holding specials or quotes as a quoted string.
std::string FromField(const std::string& name, const std::string& address);

// "Subject: subject"; a subject outside ASCII or holding control
// characters as encoded words.
std::string SubjectField(const std::string& subject);

// "To: a, b, c", folded before an address that would take the line past 78
// characters; "To: undisclosed-recipients:;" for no address, so that a
// distribution list is never shown to its members.
std::string ToField(const std::vector<std::string>& addresses);

// The text's own MIME fields in a message without attachment: the body in
// `charset`, quoted-printable or 7bit.
std::string TextMimeFields(const std::string& charset, bool quotedPrintable);

// The text part's Content-Type (us-ascii without a charset setting, else
// that charset) and Content-Transfer-Encoding (quoted-printable or 7bit).
std::string TextPartContentType(const std::string& charset);
std::string TextTransferEncoding(bool quotedPrintable);

}  // namespace mailer
