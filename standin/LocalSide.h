// The local side: this machine's file system as the client sees it.
//
// Drive C:, the only local drive, is a folder of the user's own, as Wine keeps
// its drives: $XDG_DATA_HOME/zarnikdata/drive_c by default (see main.cpp for how
// to choose another), created when a path first names the drive. Paths the
// client gives are POSIX paths, taken as they are (a backslash is a character
// of a name, as Linux names may hold one), or paths on the drive, "C:\DATA",
// whose backslashes separate names; ".." never leads above the drive's root
// when the path names the drive. The local current
// folder is always reported as a clean absolute POSIX path.
#pragma once

#include <QString>

namespace LocalSide {

// The drive mask of GetInfo 0x501: drive C only.
qint32 DriveMask();

// $XDG_DATA_HOME/zarnikdata/drive_c (~/.local/share without XDG_DATA_HOME).
QString DefaultDriveC();

struct Resolved {
    qint32 code = 0;  // 0, or why there is no such folder (reported on completion)
    QString path;     // the clean absolute folder when code is 0
};

// The longest current folder; a change that would lead further is not found.
inline constexpr int MaxPathLength = 32767;

// The folder `path` names, seen from the folder `current`, with drive C: at the
// folder `driveC` (created here when `path` names the drive). An empty path is
// the caller's error (class 2) and must be refused before.
Resolved ChangeTo(const QString& driveC, const QString& current, const QString& path);

}  // namespace LocalSide
