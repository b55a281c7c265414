// The stand-in server as the fault tests see it from outside: the process that
// owns its name on the session bus, and the timing the bus starts the next one
// with. UI thread only; nothing here calls the server itself.
#pragma once

#include <sys/types.h>

namespace faults_test {

// The name the stand-in server owns on the bus.
inline constexpr char kServiceName[] = "ZarnikData.Document";

// The pid of the process that owns the server's name, 0 when none does. Asks the
// bus daemon without handling events, so it is safe inside any handler.
pid_t ServerPid();

// Waits, handling events, until no process owns the server's name; false when one
// still does after `guardMs`.
bool WaitUntilServerLeft(int guardMs);

// Ends the server that owns the name, if one does (SIGKILL), and waits until it
// has left the bus; false when it is still there after `guardMs`.
bool EndServer(int guardMs);

// How the bus starts the next server: at dial-up timing, or completing every
// request at once. A server already running keeps its timing.
bool SetActivationTiming(bool instant);

}  // namespace faults_test
