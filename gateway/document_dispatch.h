// One requested document: its section of telvo.ini, its fax address, the
// international rule, and the message piped to the mailer.
#pragma once

#include <optional>
#include <string>

#include "gateway/cgi_request.h"
#include "gateway/gateway_settings.h"
#include "platform/clock.h"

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
  kReady,          // resolved, not yet mailed
  kMailed,         // the mailer accepted the message (exit status 0)
  kNotSent,        // the mailer could not be started, ended with another status, or was
                   // stopped (time limit, stop request) before the end of data went out
  kUnknown,        // the end of data went out, no verdict
  kHeldBack,       // an international address while INTERNATIONAL is YES
  kNotFound,       // no section, or a TYPE other than the three
  kInvalidNumber,  // FAXNUMBER gives no fax address
};

// What became of one requested document.
struct DocumentOutcome {
  std::string name;
  std::string type;                    // TYPE in the document's section, as written
  std::string faxNumber;               // as typed
  std::optional<std::string> address;  // the fax service's address, when the number gives one
  DispatchResult result = DispatchResult::kReady;
  std::optional<int> mailerStatus;     // when the mailer ran to its end
  std::string whyNot;                  // kNotSent, kUnknown: why, for the operator
  std::string serverReply;  // the server's reply the mailer reported (C1/C2), escaped
};

// The document's TYPE as the operator's line names it: FAXDOC, FAXBACK or
// FAXGRAM in capitals; any other as written; empty when there is none.
std::string ShownType(const DocumentOutcome& outcome);

// Reads the document's section and works out its address, type and the
// international rule. Writes nothing.
DocumentOutcome ResolveDocument(const std::string& name, const CCgiRequest& request,
                                const GatewaySettings& settings);

// Mails a document that ResolveDocument left kReady through the mailer,
// within `deadline`, and records the verdict in `outcome`. The mailer's
// output goes nowhere but into the verdict: "mailer exit N" and its last
// line of output in `whyNot`, the server's reply in `serverReply`. A
// document is not started when less than kLeastTimeToStart is left ("time
// limit"). A mailer that the deadline or a stop request overtakes is ended;
// its document is kNotSent ("time limit", "stopped by the web server")
// unless the end of data had gone out without a verdict (kUnknown), or the
// server had accepted it (kMailed). So is a mailer that loses its server
// (exit 3) after the end of data.
void DispatchDocument(DocumentOutcome& outcome, const CCgiRequest& request, const GatewaySettings& settings,
                      platform::Deadline deadline);

// Less time than this left, a document is not started: the mailer would
// most likely be ended in the middle, and the document's fate be unknown.
inline constexpr std::chrono::milliseconds kLeastTimeToStart{2000};

// Marks a document that a stop request kept from being mailed.
void StopDocument(DocumentOutcome& outcome);

}  // namespace gateway
