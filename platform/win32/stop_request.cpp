// Stop requests on Windows: a console control handler. Ctrl-Break and the
// console's closing are the stop request (Ctrl-C keeps its default: it ends
// the process, as SIGINT does elsewhere). A web server that gives up on a
// CGI program ends it with TerminateProcess, which no program sees: the
// mailer it started then runs to its end on its own.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/stop_event.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};
HANDLE stopEvent = nullptr;

// Runs in a thread of its own that the system starts.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  win32::RequestStop();
  // Returning from a close ends the process at once; waiting here lets the
  // main thread end the mailer and report first (the system allows a few
  // seconds, then ends the process anyway).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void WatchForStopRequests() {
  if (stopEvent != nullptr) return;
  stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent != nullptr) ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopRequested() { return stopRequested; }

namespace win32 {

HANDLE StopEvent() { return stopEvent; }

void RequestStop() {
  stopRequested = true;
  if (stopEvent != nullptr) ::SetEvent(stopEvent);
}

}  // namespace win32
}  // namespace platform
