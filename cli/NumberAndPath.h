// A number and a station's path written as one argument, as scp writes a host
// and its path: `root@archiv:/var/log/syslog`, `archiv:daten`,
// `0815-4711:C:\TOOLS`.
//
// The argument is split at its first colon, unless
//   - it begins with `ssh://` (its colon is the port's: such a number stands alone),
//   - a `/`, `\` or `[` comes before that colon (a local path such as `./a:b`, an
//     address in brackets), or nothing does,
//   - a single letter comes before it (`C:\X`, `C:X`: a drive's path).
// What follows the colon is the station's path as written, empty for the
// folder where the station starts.
#pragma once

#include <QString>
#include <optional>

namespace cli {

struct NumberAndPath {
    QString number;
    QString path;
};

// `argument` split so; nothing when it is a number or a path alone.
std::optional<NumberAndPath> SplitNumberAndPath(const QString& argument);

}  // namespace cli
