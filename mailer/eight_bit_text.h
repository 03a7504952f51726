// 8-bit bytes where a server may not take them: text whose own header
// declares "Content-Transfer-Encoding: 8bit" (RFC 6152 lets it go only to a
// server that offers 8BITMIME), and header fields holding 8-bit bytes (only
// for a server that offers SMTPUTF8, RFC 6531).
#pragma once

#include <string>
#include <string_view>

#include "mailer/header_capture.h"

namespace mailer {

// Whether the message's own fields (kept header and moved MIME fields) let
// its 8bit text go quoted-printable instead: no Content-Type, or a text/*
// one. A multipart body or any other type goes as it is.
bool EightBitTextConvertible(const CapturedHeader& header);

// `fields` (header lines ending in "\n") with each Content-Transfer-Encoding
// field that declares 8bit, continuation lines and all, replaced by
// "Content-Transfer-Encoding: quoted-printable\n".
std::string WithQuotedPrintable(std::string_view fields);

// Whether a header field the message brought holds a byte above 127.
bool HeaderHasEightBit(const CapturedHeader& header);

}  // namespace mailer
