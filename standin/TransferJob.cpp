#include "TransferJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <csignal>
#include <cerrno>
#include <algorithm>
#include <limits>
#include <vector>
#include <cstdio>

#include "ClientLink.h"
#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;

namespace {

using ResultCodes::Failure;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

constexpr char TemporaryPrefix[] = ".zarnik-";
// Ends in a byte that is no UTF-8: no station's name can take it (names travel as
// text), so a downloaded file never bears it, and a file of that name is ours.
constexpr char TemporarySuffix[] = ".part\xff";

// A fresh name for the temporary file: hidden, short (so that it fits wherever
// the target's name fits), unlikely to be taken, telling whose it is, and one that
// no downloaded file can have: ".zarnik-<pid>-<random>.part" and the byte 0xFF.
QByteArray TemporaryName() {
    return TemporaryPrefix + QByteArray::number(::getpid()) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + TemporarySuffix;
}

// The process a temporary file's name tells, or 0 when the name is none of ours.
pid_t OwnerOfTemporary(QByteArrayView name) {
    if (!name.startsWith(TemporaryPrefix) || !name.endsWith(TemporarySuffix)) return 0;
    const QByteArrayView middle =
        name.sliced(sizeof TemporaryPrefix - 1, name.size() - (sizeof TemporaryPrefix - 1) - (sizeof TemporarySuffix - 1));
    const qsizetype dash = middle.indexOf('-');
    if (dash <= 0 || dash + 1 == middle.size()) return 0;
    bool isNumber = false;
    const qlonglong pid = middle.first(dash).toLongLong(&isNumber);
    return isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// Removes from the open folder the temporary files of servers that have ended
// (a crash or SIGKILL between naming the file and renaming it, or a file system
// without O_TMPFILE). A folder is looked through again only when it changed
// since: a stale file is only ever added by a write into it.
// The folders looked through, with their modification time then.
QHash<QPair<dev_t, ino_t>, timespec>& LookedThrough() {
    static QHash<QPair<dev_t, ino_t>, timespec> folders;
    return folders;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void RemoveStaleTemporaryFiles(int folder) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return;
    QHash<QPair<dev_t, ino_t>, timespec>& lookedThrough = LookedThrough();
    const QPair<dev_t, ino_t> key(status.st_dev, status.st_ino);
    const auto known = lookedThrough.constFind(key);
    if (known != lookedThrough.constEnd() && SameTime(*known, status.st_mtim)) return;
    std::vector<QByteArray> stale;
    BeneathOpen::EachName(folder, [&](const char* name) {
        const pid_t owner = OwnerOfTemporary(QByteArrayView(name));
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) stale.emplace_back(name);
    });
    for (const QByteArray& name : stale) {
        struct stat file {};
        if (::fstatat(folder, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode))
            ::unlinkat(folder, name.constData(), 0);
    }
    // Looked at again after the removals, which changed the folder themselves.
    if (::fstat(folder, &status) == 0) lookedThrough.insert(key, status.st_mtim);
}

// A change of the server's own to a folder looked through (a downloaded file put
// in place) adds no stale file: the folder need not be looked through again for
// it. Without this, each download into a folder of n files would read all n names.
struct OwnChange {
    explicit OwnChange(int folder) : folder_(folder) {
        struct stat status {};
        if (::fstat(folder_, &status) != 0) return;
        key_ = {status.st_dev, status.st_ino};
        const auto known = LookedThrough().constFind(key_);
        clean_ = known != LookedThrough().constEnd() && SameTime(*known, status.st_mtim);
    }
    ~OwnChange() {
        struct stat status {};
        if (clean_ && ::fstat(folder_, &status) == 0) LookedThrough().insert(key_, status.st_mtim);
    }

private:
    int folder_;
    QPair<dev_t, ino_t> key_;
    bool clean_ = false;
};


// The threads that flush downloaded files. A flush waits for the disk, not for a
// processor, so there are more of them than processors.
QThreadPool& FlushThreads() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(16);
        return threads;
    }();
    return *pool;
}

}  // namespace

TransferJob::TransferJob(Order order, const ClientLink& link, QObject* parent)
    : QObject(parent), order_(std::move(order)), link_(link) {}

TransferJob::~TransferJob() { closeFiles(); }

QString TransferJob::targetPath() const {
    return order_.targetDir + QLatin1Char('/') + order_.targetName;
}

void TransferJob::start() {
    folder_ = ::open(Native(order_.targetDir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        const qint32 code = Failure(Z::Failure::PathInaccessible);
        return fail(code, LocalFileErrors::Text(code, order_.targetDir, errno, Access::Write));
    }
    RemoveStaleTemporaryFiles(folder_);
    sourceStatus_ = order_.sourceStatus;
    const TargetState target = inspectTarget();
    if (target.refusal) return fail(target.refusal, target.text);
    if (!target.exists) {
        QTimer::singleShot(0, this, [this] { openFiles(false); });
        return;
    }
    link_.ask(Z::Message::QuestionOverwrite, ServerTexts::OverwriteQuestion(order_.targetName),
              this, [this](qint32 answer) {
                  if (answer == Z::QuestionAnswer)
                      openFiles(true);
                  else
                      end(Failure(Z::Failure::AlreadyExists));
              });
}

TransferJob::TargetState TransferJob::inspectTarget() const {
    TargetState state;
    const qint32 kept = Failure(Z::Failure::AlreadyExists);
    if (::fstatat(folder_, Native(order_.targetName).constData(), &state.status,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return state;
        state.refusal = Failure(Z::Failure::OpenFailed);
        state.text = LocalFileErrors::Text(state.refusal, targetPath(), errno, Access::Write);
        return state;
    }
    state.exists = true;
    // Never replaced, whatever the answer: a folder, a link that could point
    // anywhere, and the station's file itself (the local folder is the station's).
    if (S_ISDIR(state.status.st_mode)) {
        state.refusal = kept;
        state.text = LocalFileErrors::Text(kept, targetPath(), EISDIR, Access::Write);
    } else if (S_ISLNK(state.status.st_mode)) {
        state.refusal = kept;
        state.text =
            LocalFileErrors::Text(kept, targetPath(), LocalFileErrors::SymbolicLinkReason());
    } else if (SameFile(state.status, sourceStatus_)) {
        state.refusal = kept;
        state.text = LocalFileErrors::Text(kept, targetPath(), LocalFileErrors::SameFileReason());
    }
    return state;
}

void TransferJob::openFiles(bool replace) {
    replace_ = replace;
    if (replace) {
        // Asked again now: the folder may have changed while the question waited.
        const TargetState target = inspectTarget();
        if (target.refusal) return end(target.refusal, target.text);
        existingStatus_ = target.status;
        replace_ = target.exists;
    }
    // Unnamed first: nothing to clean up even if this process is killed. Nobody
    // but its owner reads it until it is complete (completeCopy() sets its mode).
    temporary_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (temporary_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 8 && temporary_ < 0; ++attempt) {
            const QByteArray name = TemporaryName();
            temporary_ = ::openat(folder_, name.constData(),
                                  O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
            if (temporary_ >= 0)
                temporaryName_ = name;
            else if (errno != EEXIST)
                break;
        }
    }
    if (temporary_ < 0) {
        const qint32 code = Failure(Z::Failure::OpenFailed);
        return end(code, LocalFileErrors::Text(code, targetPath(), errno, Access::Write));
    }
    FileDescriptor target(::fcntl(temporary_, F_DUPFD_CLOEXEC, 0));
    if (!target) {
        const qint32 code = Failure(Z::Failure::OpenFailed);
        return end(code, LocalFileErrors::Text(code, targetPath(), errno, Access::Write));
    }
    filling_ = true;
    order_.source->fill(std::move(target), targetPath(), this, [this](qint32 code, const QString& text) {
        filling_ = false;
        if (code != 0) return end(code, text);
        completeCopy();
    });
}

void TransferJob::completeCopy() {
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    // An overwritten file keeps its permissions; a new one gets the original's
    // (read, write, execute; never set-id or sticky) less the client's umask, as
    // scp and sftp give them.
    const int original = order_.source->permissions();
    const mode_t mode = replace_ ? existingStatus_.st_mode & 07777
                                 : (original >= 0 ? static_cast<mode_t>(original) & 0777 : 0666) & ~link_.fileMask();
    if (::fchmod(temporary_, mode) != 0)
        return end(writeFailed, LocalFileErrors::Text(writeFailed, targetPath(), errno, Access::Write));
    // The one flush: the file is on the disk before its name is. It runs on a thread
    // of the pool, on a descriptor of its own: a flush can take many milliseconds,
    // during which this thread answers every client, and the flushes of downloads
    // side by side reach the disk together.
    const int flushed = ::fcntl(temporary_, F_DUPFD_CLOEXEC, 0);
    if (flushed < 0)
        return end(writeFailed,
                   LocalFileErrors::Text(writeFailed, targetPath(), errno, Access::Write));
    flushing_ = true;
    const QPointer<TransferJob> self(this);
    QThreadPool* threads = &FlushThreads();
    threads->start([self, flushed, threads] {
        const int error = ::fdatasync(flushed) == 0 ? 0 : errno;
        ::close(flushed);
        // Told on the pool's own thread, this one; the pool waits for its flushes when it goes.
        QMetaObject::invokeMethod(
            threads,
            [self, error] {
                if (self) self->placeFlushed(error);
            },
            Qt::QueuedConnection);
    });
}

void TransferJob::placeFlushed(int error) {
    if (!flushing_) return;  // ended meanwhile (aborted)
    flushing_ = false;
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    if (error != 0)
        return end(writeFailed,
                   LocalFileErrors::Text(writeFailed, targetPath(), error, Access::Write));
    if (!placeFile()) return;
    if (!order_.removeSource) return end(0);
    askToRemoveSource();
}

bool TransferJob::linkTemporaryAs(const QByteArray& name) {
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(temporary_);
    return ::linkat(AT_FDCWD, unnamed.constData(), folder_, name.constData(),
                    AT_SYMLINK_FOLLOW) == 0;
}

bool TransferJob::placeFile() {
    const OwnChange own(folder_);
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    const QByteArray target = Native(order_.targetName);
    auto failed = [&](int error) {
        end(writeFailed, LocalFileErrors::Text(writeFailed, targetPath(), error, Access::Write));
        return false;
    };
    if (!replace_) {
        // The target was not there: put the file there only if it still is not.
        int placed = -1;
        if (temporaryName_.isEmpty()) {
            placed = linkTemporaryAs(target) ? 0 : -1;
        } else {
            placed = ::renameat2(folder_, temporaryName_.constData(), folder_,
                                 target.constData(), RENAME_NOREPLACE);
            if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                placed = ::linkat(folder_, temporaryName_.constData(), folder_,
                                  target.constData(), 0);
                if (placed == 0) ::unlinkat(folder_, temporaryName_.constData(), 0);
            }
            if (placed == 0) temporaryName_.clear();
        }
        if (placed == 0) return true;
        if (errno == EEXIST) {
            end(Failure(Z::Failure::AlreadyExists));
            return false;
        }
        return failed(errno);
    }
    // Overwriting: what stands there now is looked at once more, without
    // following a link. Should it change after this look, renameat still only
    // replaces the name: a link put there is replaced, never written through,
    // and a folder is not replaced at all (EISDIR).
    const TargetState now = inspectTarget();
    if (now.refusal) {
        end(now.refusal, now.text);
        return false;
    }
    if (temporaryName_.isEmpty()) {
        for (int attempt = 0; attempt < 8 && temporaryName_.isEmpty(); ++attempt) {
            const QByteArray name = TemporaryName();
            if (linkTemporaryAs(name))
                temporaryName_ = name;
            else if (errno != EEXIST)
                return failed(errno);
        }
        if (temporaryName_.isEmpty()) return failed(EEXIST);
    }
    if (::renameat(folder_, temporaryName_.constData(), folder_, target.constData()) != 0)
        return failed(errno);
    temporaryName_.clear();
    return true;
}

void TransferJob::askToRemoveSource() {
    link_.ask(Z::Message::QuestionOther, ServerTexts::DeleteOriginalQuestion(order_.sourceName), this,
              [this](qint32 answer) {
                  if (answer != Z::QuestionAnswer) return end(0);
                  order_.source->removeOriginal(this, [this](qint32 code, const QString& text) { end(code, text); });
              });
}

void TransferJob::fail(qint32 code, const QString& text) {
    // finished() comes from the event loop, after start() has returned.
    QTimer::singleShot(0, this, [this, code, text] { end(code, text); });
}

void TransferJob::closeFiles() {
    if (order_.source) order_.source->cancel();
    filling_ = false;
    flushing_ = false;
    if (!temporaryName_.isEmpty() && folder_ >= 0)
        ::unlinkat(folder_, temporaryName_.constData(), 0);
    temporaryName_.clear();
    // An unnamed temporary file goes with its last descriptor.
    if (temporary_ >= 0) ::close(temporary_);
    temporary_ = -1;
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void TransferJob::end(qint32 code, const QString& text) {
    closeFiles();
    emit finished(code, text);
}
