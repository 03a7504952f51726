// The operator's log: what telvo has to tell whoever runs it, one line per
// event, on standard error (which the web server writes to its error log)
// and, when [TELVO] LogFile names a file, appended to that file as well.
//
// Every line is a record of fields, "name=value" joined by single blanks,
// as log tools read them (logfmt):
//
//   telvo: request=<id> client=<address> document=<name> type=<TYPE> to=<to> result="<text>"
//   telvo: request=<id> client=<address> note="<text>"
//
// EscapeLogValue first writes "%", every control byte and every byte from
// 0x7f up as "%" and two upper-case hex digits, so no value from the form
// or from a mail server can break the line (NEL and U+2028 included). A
// value that then holds only printable ASCII other than the blank, '"',
// "=" and "\" is written bare; any other, and result and note always, in
// double quotes with '"' and "\" escaped by "\". So a value can neither
// end its field nor make up another one, and a reader that finds "telvo: "
// anywhere in a line (a web server may wrap it) reads the record to the end
// of its last value. "-" stands for a value there is none of; a value that
// is "-" itself is written "%2D".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// The most bytes of a value from the request written (document, type, to,
// client); the rest is left out and the value ends in kCutMark.
inline constexpr std::size_t kMaxFieldBytes = 64;
// The same for the last field's text (a result with a server's reply).
inline constexpr std::size_t kMaxTextBytes = 600;
// Ends a value that was cut. "%" followed by "." is no escape, so no
// written value holds it otherwise.
inline constexpr std::string_view kCutMark = "%...";

// `value`'s first `maxBytes` bytes with their "%" escapes as described
// above, then kCutMark when bytes were left out.
std::string EscapeLogValue(std::string_view value, std::size_t maxBytes);

// An escaped value as its field holds it: bare, or in double quotes when
// it must be or `quoted` asks for them.
std::string QuotedLogValue(std::string_view escaped, bool quoted = false);

// A value there may be none of.
using LogValue = std::optional<std::string>;

// One line about a document, or about a request as a whole (no document).
struct LogRecord {
  LogValue document{};
  LogValue type{};
  LogValue to{};       // the fax address, or the number as typed when it gives none
  std::string result{};  // "sent", "not sent: ...", "unknown: ...", "refused: ..."
};

// What every line of one run begins with.
struct RunStamp {
  std::string requestId;
  LogValue client;  // REMOTE_ADDR
};

// The lines as written, without their line end.
std::string FormatRecord(const RunStamp& run, const LogRecord& record);
std::string FormatNote(const RunStamp& run, std::string_view text);

// The run's log. StartOperatorLog stamps the run (its request id from the
// clock and process id, its client from REMOTE_ADDR) and is called first
// thing; lines written before UseLogFile wait for it. UseLogFile opens the
// file to append to (nothing when `path` is empty) and writes what waited;
// a file that cannot be opened is said once, on standard error.
void StartOperatorLog();
void UseLogFile(const std::string& path);
void Log(const LogRecord& record);
void LogNote(std::string_view text);

}  // namespace gateway
