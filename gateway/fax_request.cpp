// The request-wide checks: which documents, how many, and whether every one
// of them can be faxed, all before the first is mailed.
#include "gateway/fax_request.h"

#include <algorithm>
#include <string>

#include "gateway/tokenizer.h"
#include "platform/ascii.h"

namespace gateway {
namespace {

// Section names match without regard to letter case, so "a" and "A" are one
// document.
std::vector<std::string> DistinctNames(const CCgiRequest& request) {
  std::vector<std::string> names;
  Tokenizer documents(UpToNul(request.GetField("DOCUMENT")));
  while (std::optional<std::string_view> name = documents.Next('^')) {
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& earlier) { return platform::EqualsIgnoringCase(earlier, *name); });
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

}  // namespace

std::string_view ReasonName(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::kInvalidNumber:
      return "invalid-number";
    case RefusalReason::kNoDocument:
      return "no-document";
    case RefusalReason::kUnknownDocument:
      return "unknown-document";
    case RefusalReason::kInternational:
      return "international";
    case RefusalReason::kTooManyDocuments:
      return "too-many-documents";
  }
  return "invalid-request";
}

std::optional<RefusalReason> DocumentRefusal(DispatchResult result) {
  switch (result) {
    case DispatchResult::kInvalidNumber:
      return RefusalReason::kInvalidNumber;
    case DispatchResult::kNotFound:
      return RefusalReason::kUnknownDocument;
    case DispatchResult::kHeldBack:
      return RefusalReason::kInternational;
    default:
      return std::nullopt;
  }
}

DispatchVerdict JudgeDispatch(const std::vector<DocumentOutcome>& documents) {
  bool anySent = false;
  bool anyNotSent = false;
  for (const DocumentOutcome& outcome : documents) {
    // One unknown outcome rules: asking again could fax that document twice.
    if (outcome.result == DispatchResult::kUnknown) return DispatchVerdict::kUnconfirmed;
    if (outcome.result == DispatchResult::kMailed) anySent = true;
    if (outcome.result == DispatchResult::kNotSent) anyNotSent = true;
  }
  if (!anyNotSent) return DispatchVerdict::kSent;
  return anySent ? DispatchVerdict::kPartlySent : DispatchVerdict::kNotSent;
}

std::string_view VerdictName(DispatchVerdict verdict) {
  switch (verdict) {
    case DispatchVerdict::kSent:
      return "sent";
    case DispatchVerdict::kNotSent:
      return "not-sent";
    case DispatchVerdict::kPartlySent:
      return "partly-sent";
    case DispatchVerdict::kUnconfirmed:
      return "unconfirmed";
  }
  return "not-sent";
}

FaxRequest ResolveRequest(const CCgiRequest& request, const GatewaySettings& settings) {
  FaxRequest fax;
  std::vector<std::string> names = DistinctNames(request);
  if (names.empty()) {
    fax.refusal = RefusalReason::kNoDocument;
    return fax;
  }
  // Counted before any section is read: a list of thousands costs nothing.
  if (names.size() > static_cast<std::size_t>(settings.maxDocuments)) {
    fax.refusal = RefusalReason::kTooManyDocuments;
    for (std::string& name : names) {
      DocumentOutcome unresolved;
      unresolved.name = std::move(name);
      fax.documents.push_back(std::move(unresolved));
    }
    return fax;
  }
  for (const std::string& name : names) {
    fax.documents.push_back(ResolveDocument(name, request, settings));
    if (!fax.refusal) fax.refusal = DocumentRefusal(fax.documents.back().result);
  }
  return fax;
}

}  // namespace gateway
