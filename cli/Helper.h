// A helper process of `zarnik get -r` (ParallelDownloads): one more connection
// to the station, with a control of its own, fetching the files its parent hands
// it over stdin and telling each one's end on stdout (HelperProtocol.h). It is
// started as `zarnik --helper NUMMER [--user NAME] [--progress]`; the password
// comes as the first line of its input, never as an argument. Ctrl-C reaches it
// from its parent alone (SIGINT), which aborts the running download.
#pragma once

#include "CommandLine.h"

namespace cli {

// Runs the helper; its exit code.
int RunHelper(const Invocation& invocation);

}  // namespace cli
