// One requested document: its section of telvo.ini, its fax address, the
// international rule, and the message piped to the mailer.
#pragma once

#include <string>

#include "gateway/cgi_request.h"
#include "gateway/gateway_settings.h"

namespace gateway {

// A document's own section; a missing key takes the global setting (or the
// empty string for TYPE and FILE), a key present but empty is empty.
struct DocumentProfile {
  std::string type;             // FAXDOC, FAXBACK or FAXGRAM, in any letter case
  std::string file;             // FAXDOC: file to attach; FAXBACK: subject text; FAXGRAM: form field
  std::string sender;           // VOXTRAN: the From address
  std::string international;    // INTERNATIONAL: "YES" holds back addresses not beginning with 1
  std::string defaultAreaCode;  // DEFAULTAC: area code for seven-digit numbers
};

DocumentProfile ReadDocumentProfile(const std::string& name, const GatewaySettings& settings);

enum class DispatchResult {
  kMailed,         // the mailer accepted the message (exit status 0)
  kNotSent,        // the mailer could not be started or ended with another status
  kHeldBack,       // an international address while INTERNATIONAL is YES
  kNotFound,       // no section, or a TYPE other than the three
  kInvalidNumber,  // FAXNUMBER gives no fax address
};

// Handles the document `name`: prints its address line (or why there is
// none) on standard output, and mails it through the mailer when its type
// and the international rule allow. A document that is not sent, or whose
// fax number is invalid, also gets one line on standard error.
DispatchResult DispatchDocument(const std::string& name, const CCgiRequest& request,
                                const GatewaySettings& settings);

}  // namespace gateway
