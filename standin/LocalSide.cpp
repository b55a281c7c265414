#include "LocalSide.h"

#include <QDir>
#include <QFileInfo>

#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

namespace LocalSide {

qint32 DriveMask() { return qint32(1) << ('C' - 'A'); }

Resolved ChangeTo(const QString& current, const QString& path) {
    QString posix = path;
    if (posix.size() >= 2 && posix[1] == QLatin1Char(':') && posix[0].isLetter()) {
        if (posix[0].toUpper() != QLatin1Char('C'))
            return {Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::PathInaccessible), {}};
        // "C:" alone stays where it is; "C:\X" and "C:X" start at the root.
        posix = posix.size() == 2 ? current : QLatin1Char('/') + posix.mid(2);
    }
    posix.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString target = QDir::cleanPath(QDir(current).absoluteFilePath(posix));
    if (!QFileInfo(target).isDir())
        return {Z::MakeResult(Z::ResultClass::KnownFailure, Z::Failure::NotFound), {}};
    return {0, target};
}

}  // namespace LocalSide
