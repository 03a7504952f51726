// A request to stop from outside: the web server that gave up on a CGI
// request sends SIGTERM (or SIGHUP); on Windows, Ctrl-Break or the closing
// of the console (a Windows web server ends a CGI program with
// TerminateProcess instead, which no program sees). Once watched for, such
// a request no longer ends the process at once; it sets a flag and cuts
// short every wait of ChildProcess, so the program can end its child and
// say what was left undone before it exits.
#pragma once

namespace platform {

// From now on SIGTERM and SIGHUP (Windows: Ctrl-Break and the console's
// closing) request a stop instead of ending the process. Blocking calls they
// interrupt fail (they are not restarted).
void WatchForStopRequests();

// True once a stop was requested.
bool StopRequested();

}  // namespace platform
