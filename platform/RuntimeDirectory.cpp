/*
 * Sets XDG_RUNTIME_DIR to a per-user folder under the temp directory when the variable is unset or
 * empty. Before exporting the folder, it checks that the folder is a real directory owned by the
 * effective user and has mode 0700.
 */
#include "RuntimeDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>

namespace platform {
namespace {

// Uses the numeric uid when the account has no name.
QString UserName() {
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(geteuid());
}

}  // namespace

QString EnsureRuntimeDirectory() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + UserName();
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST lets an existing folder through to the checks below. The umask can narrow the mode
    // that mkdir sets, and the chmod below restores 0700.
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return QString();
    struct stat info {};
    // lstat: a symbolic link planted there by someone else is not followed.
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return QString();
    if ((info.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0) return QString();
    // Exported to the environment so that Qt finds the folder when it later reads the variable.
    qputenv("XDG_RUNTIME_DIR", path);
    return folder;
}

}  // namespace platform
