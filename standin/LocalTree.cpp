#include "LocalTree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <QFile>

#include "LocalFileErrors.h"
#include "LocalTemporaries.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;
using ResultCodes::Failure;

namespace {

// Folders kept open beyond those in use.
constexpr qsizetype KeptFolders = 256;

const qint32 TargetKept = Failure(Z::Failure::AlreadyExists);
const qint32 MakeFailed = Failure(Z::Failure::OpenFailed);
const qint32 PlaceFailed = Failure(Z::Failure::DiskError);

QByteArray Native(const QString& name) { return QFile::encodeName(name); }

LocalTree::Failure Failed(qint32 code, const QString& path, int error) {
    return {code, LocalFileErrors::Text(code, path, error, Access::Write), error};
}

// What stands in the way of a folder or a file to be placed: a link, anything
// but a folder, or nothing (0).
LocalTree::Failure InTheWay(const QString& path, int error) {
    if (error == ELOOP)
        return {TargetKept, LocalFileErrors::Text(TargetKept, path, LocalFileErrors::SymbolicLinkReason()), ELOOP};
    if (error == ENOTDIR) return Failed(TargetKept, path, ENOTDIR);
    return Failed(MakeFailed, path, error);
}

// The folder `name` (one name, no "/") of the open folder `parent`, the link
// itself never followed: a link there fails with ELOOP, anything but a folder
// with ENOTDIR. O_PATH needs no right to read the folder.
FileDescriptor OpenFolder(int parent, const QByteArray& name, int access) {
    FileDescriptor folder(::openat(parent, name.constData(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder || errno != ENOTDIR) return folder;
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
    return folder;
}

bool LinkTemporaryAs(int file, int folder, const QByteArray& name) {
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(file);
    return ::linkat(AT_FDCWD, unnamed.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

LocalTree::Temporary::~Temporary() {
    if (!placed_ && !temporaryName_.isEmpty() && folder_) ::unlinkat(folder_->get(), temporaryName_.constData(), 0);
}

LocalTree::Failure LocalTree::Temporary::finish(int permissions, const timespec* times) {
    // A file replaced keeps its own permissions, as a single download leaves them;
    // a new one gets the original's less the client's mask.
    struct stat existing {};
    const bool replacing = !inMadeFolder_ &&
                           ::fstatat(folder_->get(), target_.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(existing.st_mode);
    const mode_t mode = replacing ? existing.st_mode & 07777
                                  : (permissions >= 0 ? static_cast<mode_t>(permissions) & 0777 : 0666) & ~mask_;
    if (::fchmod(file_.get(), mode) != 0) return Failed(PlaceFailed, shown_, errno);
    // A time that cannot be set costs the file nothing.
    if (times) ::futimens(file_.get(), times);
    return {};
}

std::shared_ptr<LocalTree> LocalTree::Open(const QString& root, mode_t mask) {
    FileDescriptor folder(::open(Native(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return nullptr;
    return std::shared_ptr<LocalTree>(new LocalTree(std::move(folder), root, QLatin1Char('/'), mask));
}

std::shared_ptr<LocalTree> LocalTree::OfFolder(FileDescriptor folder, const QString& shown, QChar separator,
                                               mode_t mask) {
    return std::shared_ptr<LocalTree>(new LocalTree(std::move(folder), shown, separator, mask));
}

LocalTree::LocalTree(FileDescriptor root, const QString& path, QChar separator, mode_t mask)
    : root_(std::make_shared<const FileDescriptor>(std::move(root))),
      path_(path),
      separator_(separator),
      mask_(mask & 0777) {
    LocalTemporaries::RemoveStale(root_->get());
    struct stat status {};
    if (::fstat(root_->get(), &status) == 0) rootDevice_ = status.st_dev;
}

QString LocalTree::shown(const QStringList& parts) const {
    return (path_.endsWith(separator_) ? path_ : path_ + separator_) + parts.join(separator_);
}

LocalTree::Folder LocalTree::folder(const QStringList& parts, qsizetype count, Failure* failure) {
    if (count == 0) return {root_, rootDevice_, false};
    const QStringList own = parts.first(count);
    const QString key = own.join(QLatin1Char('/'));
    if (const auto known = folders_.constFind(key); known != folders_.constEnd()) return *known;
    const Folder parent = folder(parts, count - 1, failure);
    if (!parent.fd) return {};
    const QByteArray name = Native(own.last());
    // One name at a time, each without following a link: a link in the way,
    // wherever it leads, is never entered.
    FileDescriptor opened = OpenFolder(parent.fd->get(), name, O_PATH);
    bool made = false;
    if (!opened && errno == ENOENT) {
        if (::mkdirat(parent.fd->get(), name.constData(), 0700) == 0) {
            made = true;
            made_.push_back(key);
        } else if (errno != EEXIST) {
            *failure = Failed(MakeFailed, shown(own), errno);
            return {};
        }
        opened = OpenFolder(parent.fd->get(), name, made ? O_RDONLY : O_PATH);
    }
    if (!opened) {
        *failure = InTheWay(shown(own), errno);
        return {};
    }
    // A folder of the request's own gets its mode once it is sure to be the one made.
    if (made && ::fchmod(opened.get(), 0777 & ~mask_) != 0) {
        *failure = Failed(MakeFailed, shown(own), errno);
        return {};
    }
    if (!made) LocalTemporaries::RemoveStale(opened.get());
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        *failure = Failed(MakeFailed, shown(own), errno);
        return {};
    }
    if (folders_.size() >= KeptFolders) {
        for (auto it = folders_.begin(); it != folders_.end();)
            it = it->fd.use_count() == 1 ? folders_.erase(it) : std::next(it);
    }
    const Folder entered{std::make_shared<const FileDescriptor>(std::move(opened)), status.st_dev, made};
    folders_.insert(key, entered);
    return entered;
}

std::shared_ptr<LocalTree::Temporary> LocalTree::openTemporary(const QStringList& parts, Failure* failure) {
    std::lock_guard lock(mutex_);
    const Folder entered = folder(parts, parts.size() - 1, failure);
    const std::shared_ptr<const FileDescriptor>& in = entered.fd;
    if (!in) return nullptr;
    std::shared_ptr<Temporary> file(new Temporary());
    file->folder_ = in;
    file->device_ = entered.device;
    file->inMadeFolder_ = entered.made;
    file->target_ = Native(parts.last());
    file->shown_ = shown(parts);
    file->mask_ = mask_;
    // Unnamed first: nothing to clean up even if this process is killed.
    file->file_.reset(::openat(in->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file->file_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 8 && !file->file_; ++attempt) {
            const QByteArray name = LocalTemporaries::Name();
            file->file_.reset(
                ::openat(in->get(), name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
            if (file->file_)
                file->temporaryName_ = name;
            else if (errno != EEXIST)
                break;
        }
    }
    if (!file->file_) {
        *failure = Failed(MakeFailed, file->shown_, errno);
        return nullptr;
    }
    return file;
}

LocalTree::Failure LocalTree::makeFolder(const QStringList& parts) {
    std::lock_guard lock(mutex_);
    Failure failure;
    folder(parts, parts.size(), &failure);
    return failure;
}

LocalTree::Failure LocalTree::place(Temporary& file, const struct stat* source, bool replace) {
    const int folder = file.folder_->get();
    // A folder this request made was never looked through for stale files: nothing to keep.
    std::optional<LocalTemporaries::OwnChange> own;
    if (!file.inMadeFolder_) own.emplace(folder);
    const QByteArray& target = file.target_;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat there {};
        // The name is mostly free: it is taken at once where it is, and looked
        // at only when it is not.
        const bool look = attempt > 0;
        if (!look || ::fstatat(folder, target.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (look && errno != ENOENT) return Failed(MakeFailed, file.shown_, errno);
            // Nothing there: the file takes the name only if it still is free.
            int placed = -1;
            if (file.temporaryName_.isEmpty()) {
                placed = LinkTemporaryAs(file.file_.get(), folder, target) ? 0 : -1;
            } else {
                placed = ::renameat2(folder, file.temporaryName_.constData(), folder, target.constData(),
                                     RENAME_NOREPLACE);
                if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                    placed = ::linkat(folder, file.temporaryName_.constData(), folder, target.constData(), 0);
                    if (placed == 0) ::unlinkat(folder, file.temporaryName_.constData(), 0);
                }
            }
            if (placed == 0) {
                file.temporaryName_.clear();
                file.placed_ = true;
                return {};
            }
            if (errno == EEXIST) continue;  // came meanwhile: looked at as any file there
            return Failed(PlaceFailed, file.shown_, errno);
        }
        // A file there is replaced (when agreed); a folder, a link and the original itself never.
        if (S_ISDIR(there.st_mode)) return Failed(TargetKept, file.shown_, EISDIR);
        if (S_ISLNK(there.st_mode))
            return {TargetKept, LocalFileErrors::Text(TargetKept, file.shown_, LocalFileErrors::SymbolicLinkReason())};
        if (source && SameFile(there, *source))
            return {TargetKept, LocalFileErrors::Text(TargetKept, file.shown_, LocalFileErrors::SameFileReason())};
        if (!replace) return {TargetKept, QString(), EEXIST};
        if (file.temporaryName_.isEmpty()) {
            for (int tries = 0; tries < 8 && file.temporaryName_.isEmpty(); ++tries) {
                const QByteArray name = LocalTemporaries::Name();
                if (LinkTemporaryAs(file.file_.get(), folder, name))
                    file.temporaryName_ = name;
                else if (errno != EEXIST)
                    return Failed(PlaceFailed, file.shown_, errno);
            }
            if (file.temporaryName_.isEmpty()) return Failed(PlaceFailed, file.shown_, EEXIST);
        }
        // Should what stands there change after the look, renameat only replaces
        // the name: a link put there is replaced, never written through, and a
        // folder is not replaced at all (EISDIR).
        if (::renameat(folder, file.temporaryName_.constData(), folder, target.constData()) != 0)
            return Failed(PlaceFailed, file.shown_, errno);
        file.temporaryName_.clear();
        file.placed_ = true;
        return {};
    }
    return Failed(PlaceFailed, file.shown_, EEXIST);
}

void LocalTree::removeMadeFolders() {
    std::lock_guard lock(mutex_);
    folders_.clear();
    // The deepest first; a folder that holds anything stays.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        const qsizetype slash = it->lastIndexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? *it : it->mid(slash + 1);
        FileDescriptor parent;
        if (slash >= 0) {
            parent = BeneathOpen::Open(root_->get(), Native(it->left(slash)), O_RDONLY | O_DIRECTORY);
            if (!parent) continue;
        }
        ::unlinkat(parent ? parent.get() : root_->get(), Native(name).constData(), AT_REMOVEDIR);
    }
    made_.clear();
}
