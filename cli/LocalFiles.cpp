#include "LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>

#include "Texts.h"

namespace cli::LocalFiles {

QString OpenForReading(const QString& path, QFile& file) {
    // Opened here rather than by QFile, whose reasons are English.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Texts::SystemError(errno);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        return Texts::SystemError(EISDIR);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Texts::SystemError(EIO);
    }
    return QString();
}

QString MakeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return QString();
    if (info.exists() || info.isSymLink()) return Texts::NotAFolder();
    if (QDir().mkpath(path)) return QString();
    // mkpath says nothing of why; the folder itself tells.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) == 0 || errno == EEXIST) return QString();
    return Texts::SystemError(errno);
}

QString SetModificationTime(const QString& path, double dateTime) {
    if (dateTime == 0 || !std::isfinite(dateTime)) return QString();
    const double days = std::floor(dateTime);
    const qint64 seconds = std::llround((dateTime - days) * 86400.0);
    const QDateTime when(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0));
    if (!when.isValid()) return QString();
    timespec times[2] = {{0, UTIME_OMIT},
                         {static_cast<time_t>(when.addSecs(seconds).toSecsSinceEpoch()), 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return QString();
    return Texts::SystemError(errno);
}

}  // namespace cli::LocalFiles
