// The record formatter and the two places its lines go.
#include "gateway/operator_log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "gateway/request_id.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gateway {

namespace {

// Written as "%XX" whatever the field.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c >= 0x7f || c == '%'; }

// Makes a value quoted: it would end the field or make up another one.
bool NeedsQuotes(char c) { return c == ' ' || c == '"' || c == '=' || c == '\\'; }

// The high four bits come first: '\n' (0x0A) is written "%0A" and '%' (0x25) is written "%25".
void AppendEscape(std::string& to, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  to += '%';
  to += kHex[c >> 4];
  to += kHex[c & 0x0f];
}

std::string Field(std::string_view name, const LogValue& value) {
  std::string text = " " + std::string(name) + "=";
  if (!value) return text + "-";
  if (*value == "-") return text + "%2D";
  // The value is escaped before it is quoted, so QuotedLogValue only ever sees printable ASCII.
  return text + QuotedLogValue(EscapeLogValue(*value, kMaxFieldBytes));
}

// The last field: free text, always quoted.
std::string TextField(std::string_view name, std::string_view text) {
  // Passing true quotes even a value that could stand bare, so this field always ends at a closing
  // '"'.
  return " " + std::string(name) + "=" + QuotedLogValue(EscapeLogValue(text, kMaxTextBytes), true);
}

std::string Start(const RunStamp& run) {
  return "telvo: request=" + QuotedLogValue(EscapeLogValue(run.requestId, kMaxFieldBytes)) +
         Field("client", run.client);
}

// The run's stamp and where its lines go. One per process.
class OperatorLog {
 public:
  // This replaces the stamp made at construction, which has a request id but no client.
  void Start(RunStamp run) { run_ = std::move(run); }
  const RunStamp& run() const { return run_; }

  void UseFile(const std::string& path) {
    // This is set even when the path is empty or the open fails, so later lines stop waiting;
    // WriteFile then drops the waiting lines when no file is open.
    fileChosen_ = true;
    if (!path.empty()) {
      try {
        file_ = platform::File::OpenForAppending(path);
      } catch (const std::exception& error) {
        // The note goes straight to standard error and is not kept in waiting_.
        WriteStandardError(FormatNote(run_, std::string("LogFile: ") + error.what()));
      }
    }
    for (const std::string& line : waiting_) WriteFile(line);
    waiting_.clear();
  }

  void Write(const std::string& line) {
    // Standard error gets every line at once; only the file's copy waits for UseFile.
    WriteStandardError(line);
    if (fileChosen_) {
      WriteFile(line);
    } else {
      waiting_.push_back(line);
    }
  }

 private:
  static void WriteStandardError(const std::string& line) {
    std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    // The flush sends each line out before the run goes on.
    std::fflush(stderr);
  }
  // One write per line: the file is open for appending, so the lines of
  // requests served at the same time never mix.
  void WriteFile(const std::string& line) {
    if (!file_.valid()) return;
    try {
      file_.WriteAll(line + "\n");
    } catch (const std::exception& error) {
      // After a failed write the file is closed, and the error goes to standard error only.
      file_.Close();
      WriteStandardError(FormatNote(run_, std::string("LogFile: ") + error.what()));
    }
  }

  RunStamp run_{MakeRequestId(platform::Now().unixSeconds, platform::ProcessId()), std::nullopt};
  bool fileChosen_ = false;
  std::vector<std::string> waiting_;
  platform::File file_;
};

OperatorLog& TheLog() {
  // A function-local static, made on first use, so every caller shares one stamp and one file.
  static OperatorLog log;
  return log;
}

}  // namespace

std::string EscapeLogValue(std::string_view value, std::size_t maxBytes) {
  // Cutting is by bytes and can split a UTF-8 character, whose bytes are escaped anyway; for
  // example, a 70-byte value with kMaxFieldBytes keeps 64 bytes, then gets kCutMark.
  const std::string_view kept = value.substr(0, maxBytes);
  std::string written;
  written.reserve(kept.size());
  for (char c : kept) {
    if (NeedsEscape(static_cast<unsigned char>(c))) {
      AppendEscape(written, static_cast<unsigned char>(c));
    } else {
      written += c;
    }
  }
  // kCutMark is appended after escaping, so its '%' is not turned into "%25".
  if (kept.size() < value.size()) written += kCutMark;
  return written;
}

std::string QuotedLogValue(std::string_view escaped, bool quoted) {
  // An empty value is quoted as "" so that its field is not left empty; for example, the value a b
  // becomes "a b".
  if (!quoted && !escaped.empty() && std::none_of(escaped.begin(), escaped.end(), NeedsQuotes)) {
    return std::string(escaped);
  }
  std::string written = "\"";
  for (char c : escaped) {
    // Only '"' and '\' take a backslash, so a reader ends the value at the first '"' that has
    // none.
    if (c == '"' || c == '\\') written += '\\';
    written += c;
  }
  return written + "\"";
}

std::string FormatRecord(const RunStamp& run, const LogRecord& record) {
  return Start(run) + Field("document", record.document) + Field("type", record.type) + Field("to", record.to) +
         TextField("result", record.result);
}

std::string FormatNote(const RunStamp& run, std::string_view text) { return Start(run) + TextField("note", text); }

void StartOperatorLog() {
  TheLog().Start({MakeRequestId(platform::Now().unixSeconds, platform::ProcessId()),
                  platform::GetEnvironment("REMOTE_ADDR")});
}

void UseLogFile(const std::string& path) { TheLog().UseFile(path); }

// The stamp is read when the line is written, so lines written before StartOperatorLog carry the
// construction stamp, which has no client.
void Log(const LogRecord& record) { TheLog().Write(FormatRecord(TheLog().run(), record)); }

void LogNote(std::string_view text) { TheLog().Write(FormatNote(TheLog().run(), text)); }

}  // namespace gateway
