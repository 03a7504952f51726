// The checks made before anything is mailed: which documents, how many, and
// whether every one of them can be faxed. They give either the documents
// ready to mail or the one reason why the request cannot be faxed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

enum class DocumentType { kFaxDoc, kFaxBack, kFaxGram, kUnknown };

// TYPE in any letter case.
DocumentType TypeOf(std::string_view type);

// TYPE as the operator's line names it: FAXDOC, FAXBACK or FAXGRAM in
// capitals; any other as written; empty when there is none.
std::string ShownType(std::string_view type);

// Why a request is sent to ErrorURL instead of being faxed.
enum class RefusalReason {
  kInvalidNumber,     // FAXNUMBER gives no fax address
  kNoDocument,        // the form names no document
  kUnknownDocument,   // telvo.ini has no section with a known TYPE for a document
  kInternational,     // an international number for a document under INTERNATIONAL=YES
  kTooManyDocuments,  // more documents than MaxDocuments
};

// The reason as the ErrorURL query names it ("invalid-number", ...).
std::string_view ReasonName(RefusalReason reason);

// A document that passed every check.
struct ReadyDocument {
  std::string name;
  DocumentProfile profile;
  DocumentType type = DocumentType::kUnknown;
  std::string address;  // the fax service's address
};

// A document at fault, as the operator's line names it.
struct RefusedDocument {
  std::string name;
  std::string type;  // TYPE as written
  std::string to;    // the fax address, or the number as typed when it gives none
  RefusalReason reason;
};

struct FaxRequest {
  // Each document the DOCUMENT fields name, once, in the order first named;
  // all of them when there is no refusal.
  std::vector<ReadyDocument> documents;
  // The first reason found, documents in order; nothing when all can go.
  std::optional<RefusalReason> refusal;
  // Each document at fault with its own reason; none for a request refused
  // as a whole (no document, too many).
  std::vector<RefusedDocument> atFault;
};

// Splits the DOCUMENT fields ("^" between names; empty names skipped; a name
// named again, in any letter case, counts once), checks their number against
// MaxDocuments and checks each. Writes nothing.
FaxRequest CheckRequest(const CCgiRequest& request, const GatewaySettings& settings);

}  // namespace gateway
