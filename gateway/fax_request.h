// The whole request, judged before anything is mailed: every named document
// resolved, or the one reason why the request cannot be faxed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "gateway/cgi_request.h"
#include "gateway/document_dispatch.h"
#include "gateway/gateway_settings.h"

namespace gateway {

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

// Why one resolved document stops its request; nothing for one that can go.
std::optional<RefusalReason> DocumentRefusal(DispatchResult result);

struct FaxRequest {
  // Each document the DOCUMENT fields name, once, in the order first named;
  // resolved unless there are too many.
  std::vector<DocumentOutcome> documents;
  // The first reason found, documents in order; nothing when all can go.
  std::optional<RefusalReason> refusal;
};

// What the visitor is told once every document has been handled. Nothing
// that was not handed on is ever told as received.
enum class DispatchVerdict {
  kSent,         // every document was handed on to the mail server
  kNotSent,      // none was, and none may have been: asking again is safe
  kPartlySent,   // some were handed on, the others surely not
  kUnconfirmed,  // some document may or may not have gone: not to be asked again blindly
};

DispatchVerdict JudgeDispatch(const std::vector<DocumentOutcome>& documents);

// The verdict as the ErrorURL query names it ("not-sent", "partly-sent",
// "unconfirmed"); "sent" for kSent.
std::string_view VerdictName(DispatchVerdict verdict);

// Splits the DOCUMENT fields ("^" between names; empty names skipped; a name
// named again, in any letter case, counts once), checks their number against
// MaxDocuments and resolves each. Writes nothing.
FaxRequest ResolveRequest(const CCgiRequest& request, const GatewaySettings& settings);

}  // namespace gateway
