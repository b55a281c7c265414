// The local side: this machine's file system as the client sees it.
//
// Drive C: is "/", the only local drive. Paths the client gives may be POSIX
// paths, taken as they are, or the station-style "C:\DATA" and "..\DATA", whose
// backslashes become slashes. The local current folder is always reported as a
// clean absolute POSIX path.
#pragma once

#include <QString>

namespace LocalSide {

// The drive mask of GetInfo 0x501: drive C only.
qint32 DriveMask();

struct Resolved {
    qint32 code = 0;  // 0, or why there is no such folder (reported on completion)
    QString path;     // the clean absolute folder when code is 0
};

// The folder `path` names, seen from the folder `current`. An empty path is the
// caller's error (class 2) and must be refused before.
Resolved ChangeTo(const QString& current, const QString& path);

}  // namespace LocalSide
