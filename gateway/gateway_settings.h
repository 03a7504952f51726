// The gateway's global settings from telvo.ini, read once per run.
#pragma once

#include <string>

#include "platform/profile.h"

namespace gateway {

inline constexpr long kDefaultMaxDocuments = 10;
// Below the shortest default wait of a common web server for a CGI program
// (60 s), with room for a mailer's ending and the answer.
inline constexpr long kDefaultResponseTime = 45;

struct GatewaySettings {
  // telvo.ini, read once: the documents' sections come from it too. None: empty.
  platform::Profile profile{std::string()};
  std::string sender;           // [VOXTRAN] VOXTRAN: From address unless a document names its own
  std::string international;    // [VOXTRAN] INTERNATIONAL, default "No": documents' default
  std::string defaultAreaCode;  // [VOXTRAN] DEFAULTAC: documents' default area code
  std::string server;           // [TELVO] SERVER: SMTP server for every mailer run; empty: the mailer's own
  std::string sentUrl;          // [TELVO] SentURL: where the browser is redirected
  std::string errorUrl;         // [TELVO] ErrorURL: where a request that cannot be faxed goes; empty: a 400 page
  long maxDocuments = kDefaultMaxDocuments;  // [TELVO] MaxDocuments: most documents in one request
  std::string faxDomain;        // [TELVO] FAXDOMAIN, default the compiled-in domain
  std::string mailer;           // the mailer program to run (see LocateMailer)
  long responseTime = kDefaultResponseTime;  // [TELVO] ResponseTime: seconds for the whole request
  bool logAll = false;          // [TELVO] LOG=all: a line for every document; else (errors) only failures
  std::string logFile;          // [TELVO] LogFile: every operator's line also appended there; empty: none
  std::string passEnvironment;  // [TELVO] PassEnvironment: more variables the mailer gets, blank-separated
  bool allowGet = true;         // [TELVO] AllowGet: NO (any letter case) refuses GET requests
  std::string allowedOrigins;   // [TELVO] AllowedOrigins: the sites a request may come from; empty: any
};

// The global settings from `profile`. A missing file or key gives the
// default; a key present with an empty value gives the empty string, except
// FAXDOMAIN, which then keeps the compiled-in domain. A MaxDocuments below 1
// or not a number gives the default, and so does a ResponseTime below 1; a
// LOG other than "all" (any letter case) is "errors"; only AllowGet=NO (any
// letter case) turns GET off.
GatewaySettings ReadGatewaySettings(platform::Profile profile);

// The mailer to start: `configured` ([TELVO] MAILER) when not empty; else
// velomar (velomar.exe on Windows) in the directory of the running program;
// else the same on PATH; else empty.
std::string LocateMailer(const std::string& configured);

}  // namespace gateway
