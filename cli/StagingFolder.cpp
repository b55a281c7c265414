/*
 * Creates, reads and removes a private staging folder for one run's download. Make first sweeps
 * the target folder of colon-named staging folders whose process is gone, then creates a fresh one
 * with mode 0700 and keeps its path in path_. Arrived reports the single entry that folder holds,
 * and the destructor removes it together with its files. Every removal goes through
 * RemoveWithFiles, which works relative to an open parent descriptor and follows no symbolic link.
 */
#include "StagingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>

#include "Texts.h"

namespace cli {

namespace {

// Only the colon form of the name starts with this. The sweep's pattern and its startsWith test
// spell the same text out again, so a change has to touch all three places.
const QString Prefix = QStringLiteral(".zarnik:");

// Removes what the folder `name` in `parent` holds but folders, then the folder
// itself (when that leaves it empty). Nothing is followed.
void RemoveWithFiles(int parent, const QByteArray& name) {
    // O_NOFOLLOW makes openat fail when `name` is a symbolic link, so a link put in the folder's
    // place leads nowhere, and the function returns without removing anything.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* folder = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(folder)) {
            const QByteArray inside(entry->d_name);
            if (inside == "." || inside == "..") continue;
            ::unlinkat(fd, inside.constData(), 0);  // a folder stays, and so does this one
        }
        ::closedir(folder);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// Removes the staging folders in `folder` of runs that no longer run.
void SweepLeftBehind(const QString& folder) {
    // The group captures the process number: one to ten digits with no leading zero. The tail must
    // be exactly eight lower-case letters or digits, as RandomPart makes them. Example:
    // `.zarnik:4242:k3x9q0ab` matches with 4242, while a `.zarnik-k3x9q0ab` never matches.
    static const QRegularExpression form(QStringLiteral("^\\.zarnik:([1-9][0-9]{0,9}):[a-z0-9]{8}$"));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        // This cheap byte test skips most entries before any decoding or regular-expression work.
        if (!name.startsWith(".zarnik:")) continue;
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(name));
        if (!match.hasMatch()) continue;
        // kill with signal 0 sends nothing and only checks the number. Only ESRCH proves that no
        // such process exists; EPERM means one exists under another user, so that folder is kept
        // too.
        const pid_t pid = static_cast<pid_t>(match.captured(1).toLongLong());
        // One of a run that still goes (or of a process that took its number) stays.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        // The entry must be a real folder (a link is not followed) owned by the effective user;
        // anything else with a matching name is left alone.
        struct stat status {};
        if (::fstatat(fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        RemoveWithFiles(fd, name);
    }
    ::closedir(entries);
}

QString RandomPart() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString part;
    for (int i = 0; i < 8; ++i)
        part += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    return part;
}

}  // namespace

StagingFolder::~StagingFolder() {
    // path_ is empty when Make never succeeded, and then there is nothing to remove.
    if (path_.isEmpty()) return;
    // Make builds path_ as folder + '/' + name, so the last slash splits it into the parent to
    // open and the name to remove relative to it.
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    const int parent = ::open(QFile::encodeName(path_.left(slash)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    RemoveWithFiles(parent, QFile::encodeName(path_.mid(slash + 1)));
    ::close(parent);
}

bool StagingFolder::Make(const QString& folder, QString& error) {
    SweepLeftBehind(folder);
    bool colon = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Example: process 4242 gives `.zarnik:4242:` plus eight random characters. The number
        // lets a later run's sweep tell whether this run still lives.
        const QString name = colon ? Prefix + QString::number(::getpid()) + QLatin1Char(':') + RandomPart()
                                   : QStringLiteral(".zarnik-") + RandomPart();
        const QString path = folder + QLatin1Char('/') + name;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            path_ = path;
            return true;
        }
        // Only the first EINVAL switches forms. Later attempts use `.zarnik-` names, which the
        // sweep never removes.
        if (errno == EINVAL && colon) {
            colon = false;  // no colon on this file system
            continue;
        }
        // EEXIST means the random name is taken, and the loop tries another, up to 100 attempts in
        // all; the attempt spent on the switch counts among them.
        if (errno != EEXIST) {
            error = Texts::LocalFileFailed(path, Texts::SystemError(errno));
            return false;
        }
    }
    // After 100 taken names the error names the folder rather than the last path tried, with the
    // EEXIST text.
    error = Texts::LocalFileFailed(folder, Texts::SystemError(EEXIST));
    return false;
}

QString StagingFolder::Arrived() const {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return QString();
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return QString();
    }
    QString arrived;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        ++count;
        arrived = QFile::decodeName(name);
    }
    ::closedir(folder);
    // An empty folder, several entries, or a folder that cannot be opened (as with an empty path_)
    // all give an empty string.
    return count == 1 ? arrived : QString();
}

}  // namespace cli
