#include "TransferJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>

#include "ClientLink.h"
#include "LocalFileErrors.h"
#include "LocalTemporaries.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;

namespace {

using ResultCodes::Failure;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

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
    LocalTemporaries::RemoveStale(folder_);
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
            const QByteArray name = LocalTemporaries::Name();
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
    QThreadPool* threads = &LocalTemporaries::FlushThreads();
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
    const LocalTemporaries::OwnChange own(folder_);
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
            const QByteArray name = LocalTemporaries::Name();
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
