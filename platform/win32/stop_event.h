// Win32 only: how stop_request.cpp wakes ChildProcess's waits.
#pragma once

#include <windows.h>

namespace platform::win32 {

// A manual-reset event, set once a stop was requested; null while stop
// requests are not watched for.
HANDLE StopEvent();

// What the console control handler does on Ctrl-Break or the console's
// closing: sets the flag StopRequested() reports and the event. (Tests call
// it directly: Wine delivers no console control events to a program
// without a console.)
void RequestStop();

}  // namespace platform::win32
