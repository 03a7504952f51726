// POSIX only: the self-pipe that wakes ChildProcess's waits. The signal
// handlers of stop_request.cpp write one byte to it for a stop request and
// for every child that ends, so a poll that includes it never sleeps through
// either, whenever the signal comes.
#pragma once

namespace platform::posix {

// The read end to poll, or -1 when stop requests are not watched for.
int WakeupDescriptor();

// Empties the self-pipe after a poll saw it readable.
void DrainWakeups();

}  // namespace platform::posix
