#include "LocalSide.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

namespace LocalSide {

qint32 DriveMask() { return qint32(1) << ('C' - 'A'); }

QString DefaultDriveC() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/zarnikdata/drive_c");
}

Resolved ChangeTo(const QString& driveC, const QString& current, const QString& path) {
    // A backslash is a character of a local name; only a path on a drive is in
    // the drive's notation, where it separates names.
    const bool onDrive = path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter();
    QString posix = path;
    if (onDrive) posix.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString target;
    if (onDrive) {
        if (posix[0].toUpper() != QLatin1Char('C'))
            return {Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::PathInaccessible), {}};
        if (!QDir().mkpath(driveC))
            return {Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::PathInaccessible), {}};
        // "C:" alone stays where it is; "C:\X" and "C:X" start at the drive's
        // root, and ".." stops there, as on the drive itself.
        if (posix.size() == 2) {
            target = current;
        } else {
            QString inside = QDir::cleanPath(QLatin1Char('/') + posix.mid(2));
            while (inside == QLatin1String("/..") || inside.startsWith(QLatin1String("/../"))) inside.remove(0, 3);
            target = QDir::cleanPath(driveC + QLatin1Char('/') + inside);
        }
    } else {
        target = QDir::cleanPath(QDir(current).absoluteFilePath(posix));
    }
    // Longer than any path a client may give: the current folder, which GetInfo
    // reports, stays bounded however often the client changes further down.
    if (target.size() > MaxPathLength || !QFileInfo(target).isDir())
        return {Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::NotFound), {}};
    return {0, target};
}

}  // namespace LocalSide
