/*
 * Does the local folder work with POSIX calls, so that reasons come as German texts through
 * Texts::SystemError and links below a root are not followed. Open walks from the root one name at
 * a time with openat and O_NOFOLLOW, holding each level in an OpenFolder. MakeFolderBelow,
 * RemoveFolderBelow and SetModificationTime go through Open and then act on the last name relative
 * to its parent. MakeFolder alone follows the path as given, links included. A Refusal carries the
 * path reached and the reason; an empty reason means success.
 */
#include "LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cmath>

#include "Texts.h"

namespace cli::LocalFiles {

namespace {

// An open folder, closed when it goes.
class OpenFolder {
public:
    explicit OpenFolder(int fd = -1) : fd_(fd) {}
    ~OpenFolder() { Reset(-1); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // Closes the descriptor held before taking the new one, so a walk holds only one open folder
    // at a time.
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A folder is only walked through, never read: one without read permission will do.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why `name` in `parent` could not be entered without following a link.
QString WhyNotEntered(int parent, const QByteArray& name, int error) {
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // The name is looked at again without following links to tell the reason: a link or a
        // non-folder gets its own text; otherwise the openat error is told.
        if (S_ISLNK(status.st_mode)) return Texts::IsALink();
        if (!S_ISDIR(status.st_mode)) return Texts::NotAFolder();
    }
    return Texts::SystemError(error);
}

// Opens `root`, then each name of `below` in the one above without following a
// link, making the last one when `made` is given and it is missing.
Refusal Open(const QString& root, const QString& below, OpenFolder& folder, bool* made) {
    // The root itself is opened as its path leads, links included.
    folder.Reset(::open(QFile::encodeName(root).constData(), FolderFlags));
    if (folder.fd() < 0) return {root, Texts::SystemError(errno)};
    if (below.isEmpty()) return {};
    const QStringList names = below.split(QLatin1Char('/'));
    QString path = root;
    // Example: root "/d" and below "a/b" open /d, then a in it, then b in a; path grows to "/d/a",
    // then "/d/a/b", so a refusal names how far the walk got.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names[i]);
        path += QLatin1Char('/') + names[i];
        const bool last = i == names.size() - 1;
        // Only the last name is made. EEXIST is accepted with made left false; the openat after it
        // then checks that what is there is a folder and not a link.
        if (last && made) {
            *made = ::mkdirat(folder.fd(), name.constData(), 0777) == 0;
            if (!*made && errno != EEXIST) return {path, Texts::SystemError(errno)};
        }
        const int next = ::openat(folder.fd(), name.constData(), FolderFlags | O_NOFOLLOW);
        if (next < 0) return {path, WhyNotEntered(folder.fd(), name, errno)};
        folder.Reset(next);
    }
    return {};
}

}  // namespace

QString OpenForReading(const QString& path, QFile& file) {
    // Opened here rather than by QFile, whose reasons are English.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Texts::SystemError(errno);
    struct stat status {};
    // O_RDONLY opens a folder too, so a folder is caught here and refused with EISDIR's text.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        return Texts::SystemError(EISDIR);
    }
    // Once open, QFile owns the descriptor (AutoCloseHandle); if it fails to open, the descriptor
    // is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Texts::SystemError(EIO);
    }
    return QString();
}

Refusal MakeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return {};
    // A file or a link (even a dangling one, for which exists is false) in the way is refused as
    // not a folder.
    if (info.exists() || info.isSymLink()) return {path, Texts::NotAFolder()};
    if (QDir().mkpath(path)) return {};
    // mkpath says nothing of why; the folder itself tells.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0 || errno == EEXIST) return {};
    return {path, Texts::SystemError(errno)};
}

Refusal MakeFolderBelow(const QString& root, const QString& below, bool& made) {
    made = false;
    OpenFolder folder;
    return Open(root, below, folder, &made);
}

void RemoveFolderBelow(const QString& root, const QString& below) {
    const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
    OpenFolder parent;
    // Only the parent is walked; the last name goes to unlinkat with AT_REMOVEDIR, which removes
    // nothing but an empty folder. Neither step's failure is reported.
    if (Open(root, slash < 0 ? QString() : below.left(slash), parent, nullptr).refused()) return;
    ::unlinkat(parent.fd(), QFile::encodeName(below.mid(slash + 1)).constData(), AT_REMOVEDIR);
}

Refusal SetModificationTime(const QString& root, const QString& below, double dateTime) {
    // 0 and non-finite values leave the time as it is.
    if (dateTime == 0 || !std::isfinite(dateTime)) return {};
    const double days = std::floor(dateTime);
    // Example: 45000.75 gives 45000 days after 1899-12-30, plus 0.75 × 86400 = 64800 seconds,
    // which is 18:00 local time.
    const qint64 seconds = std::llround((dateTime - days) * 86400.0);
    const QDateTime when(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0));
    if (!when.isValid()) return {};
    // UTIME_OMIT leaves the access time alone; only the modification time is set, in whole
    // seconds.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(when.addSecs(seconds).toSecsSinceEpoch()), 0}};
    // The folder's own name is not followed either.
    const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
    OpenFolder parent;
    int at = AT_FDCWD;
    QByteArray name = QFile::encodeName(root);
    // An empty below sets root by its path, following links (flags 0). Otherwise the parent is
    // walked and the last name set with AT_SYMLINK_NOFOLLOW, so a link there has its own time
    // changed, not its target's.
    if (!below.isEmpty()) {
        if (const Refusal refusal = Open(root, slash < 0 ? QString() : below.left(slash), parent, nullptr);
            refusal.refused())
            return refusal;
        at = parent.fd();
        name = QFile::encodeName(below.mid(slash + 1));
    }
    if (::utimensat(at, name.constData(), times, below.isEmpty() ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return {};
    return {below.isEmpty() ? root : root + QLatin1Char('/') + below, Texts::SystemError(errno)};
}

}  // namespace cli::LocalFiles
