// Win32 only: the event that stop_request.cpp sets on a stop request, so
// ChildProcess's waits end at once.
#pragma once

#include <windows.h>

namespace platform::win32 {

// A manual-reset event, set once a stop was requested; null while stop
// requests are not watched for.
HANDLE StopEvent();

}  // namespace platform::win32
