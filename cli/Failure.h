// A command that cannot go on: its exit code and the German message for stderr.
// Thrown through the commands and caught where the message is printed (the
// program's end, or a command file's line).
#pragma once

#include <QString>

#include "ExitCode.h"

namespace cli {

struct Failure {
    ExitCode code;
    QString message;
};

}  // namespace cli
