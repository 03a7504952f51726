// The request-wide checks: which documents, how many, and whether every one
// of them can be faxed, all before the first is mailed.
#include "gateway/fax_request.h"

#include <algorithm>
#include <string>
#include <variant>

#include "gateway/fax_address.h"
#include "gateway/tokenizer.h"
#include "platform/ascii.h"

namespace gateway {
namespace {

using platform::EqualsIgnoringCase;

// Section names match without regard to letter case, so "a" and "A" are one
// document.
std::vector<std::string> DistinctNames(const CCgiRequest& request) {
  // Names stay in the order first named, spelled as first seen: "a^A^b" gives "a" and "b".
  std::vector<std::string> names;
  Tokenizer documents(UpToNul(request.GetField("DOCUMENT")));
  while (std::optional<std::string_view> name = documents.Next('^')) {
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& earlier) { return EqualsIgnoringCase(earlier, *name); });
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

// One document: its section, its address and the international rule.
std::variant<ReadyDocument, RefusedDocument> CheckDocument(const std::string& name, const CCgiRequest& request,
                                                           const GatewaySettings& settings) {
  // Every document takes the same typed number, but each composes its own address because
  // DEFAULTAC can differ per section.
  const std::string faxNumber = UpToNul(request.GetField("FAXNUMBER"));
  DocumentProfile profile = ReadDocumentProfile(name, settings);
  std::optional<std::string> address = MakeFaxAddress(faxNumber, profile.defaultAreaCode, settings.faxDomain);
  auto refused = [&](RefusalReason reason) {
    // The operator's line shows the composed address when there is one, else the number exactly as
    // typed.
    return RefusedDocument{name, profile.type, address.value_or(faxNumber), reason};
  };
  // The checks run in this order, so a document with both a bad number and an unknown TYPE is
  // refused as invalid-number.
  if (!address) return refused(RefusalReason::kInvalidNumber);
  // Only numbers beginning with 1 count as domestic.
  if (!address->starts_with('1') && EqualsIgnoringCase(profile.international, "YES")) {
    return refused(RefusalReason::kInternational);
  }
  const DocumentType type = TypeOf(profile.type);
  if (type == DocumentType::kUnknown) return refused(RefusalReason::kUnknownDocument);
  return ReadyDocument{name, std::move(profile), type, std::move(*address)};
}

}  // namespace

// A key missing from the document's section falls back to the global [VOXTRAN] value; TYPE and
// FILE fall back to the empty string.
DocumentProfile ReadDocumentProfile(const std::string& name, const GatewaySettings& settings) {
  const platform::Profile& ini = settings.profile;
  DocumentProfile profile;
  profile.type = ini.String(name, "TYPE", "");
  profile.file = ini.String(name, "FILE", "");
  profile.sender = ini.String(name, "VOXTRAN", settings.sender);
  profile.international = ini.String(name, "INTERNATIONAL", settings.international);
  profile.defaultAreaCode = ini.String(name, "DEFAULTAC", settings.defaultAreaCode);
  return profile;
}

DocumentType TypeOf(std::string_view type) {
  if (EqualsIgnoringCase(type, "FAXDOC")) return DocumentType::kFaxDoc;
  if (EqualsIgnoringCase(type, "FAXBACK")) return DocumentType::kFaxBack;
  if (EqualsIgnoringCase(type, "FAXGRAM")) return DocumentType::kFaxGram;
  return DocumentType::kUnknown;
}

// The capitalised spelling is returned for a known type, so "faxdoc" is shown as FAXDOC, while an
// unknown type keeps its own spelling.
std::string ShownType(std::string_view type) {
  for (const char* known : {"FAXDOC", "FAXBACK", "FAXGRAM"}) {
    if (EqualsIgnoringCase(type, known)) return known;
  }
  return std::string(type);
}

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
  // Reached only for a value outside the enumerators listed.
  return "invalid-request";
}

// No section is read and nothing is mailed here; the caller gets either the documents ready to go
// or a refusal with the documents at fault.
FaxRequest CheckRequest(const CCgiRequest& request, const GatewaySettings& settings) {
  FaxRequest fax;
  std::vector<std::string> names = DistinctNames(request);
  if (names.empty()) {
    fax.refusal = RefusalReason::kNoDocument;
    return fax;
  }
  // Counted before any section is read: a list of thousands costs nothing.
  if (names.size() > static_cast<std::size_t>(settings.maxDocuments)) {
    fax.refusal = RefusalReason::kTooManyDocuments;
    return fax;
  }
  // Checking goes on after a refusal, so atFault names every document at fault, not just the first
  // one.
  for (const std::string& name : names) {
    std::variant<ReadyDocument, RefusedDocument> checked = CheckDocument(name, request, settings);
    if (auto* ready = std::get_if<ReadyDocument>(&checked)) {
      fax.documents.push_back(std::move(*ready));
      continue;
    }
    RefusedDocument& refused = std::get<RefusedDocument>(checked);
    // The request's reason is that of the earliest document at fault in the named order.
    if (!fax.refusal) fax.refusal = refused.reason;
    fax.atFault.push_back(std::move(refused));
  }
  // One document at fault stops the whole request: none of the ready ones is handed on.
  if (fax.refusal) fax.documents.clear();
  return fax;
}

}  // namespace gateway
