/*
 * Writes an uploaded file into a folder station's LocalTree. store() opens a temporary file there
 * and has a FolderFileSource fill it from the local descriptor. copied() then sets its mode and
 * runs fdatasync on a pool thread, and flushed() places the file under its name, replacing only
 * when asked. Each outcome passes through finish(), which drops the temporary and calls the done
 * callback at most once. Callbacks hold only a weak_ptr, so a sink already gone is not called.
 */
#include "folder/FolderFileSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QThreadPool>
#include <QTimer>

#include "LocalFileErrors.h"
#include "LocalTemporaries.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"
#include "folder/FolderFileSource.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;
using ResultCodes::Failure;

FolderFileSink::FolderFileSink(std::shared_ptr<LocalTree> folder, const QString& name, bool exists,
                               const LineTiming& timing)
    : folder_(std::move(folder)), name_(name), exists_(exists), timing_(timing) {}

FolderFileSink::~FolderFileSink() { cancel(); }

LocalTree::Failure FolderFileSink::Refusal(const LocalTree::Failure& failure, const QString& folderShown) {
    // Other errors pass through unchanged; EACCES, EPERM and EROFS become AccessDenied with a text
    // naming the folder, keeping the errno.
    if (failure.error != EACCES && failure.error != EPERM && failure.error != EROFS) return failure;
    const qint32 denied = Failure(Z::Failure::AccessDenied);
    return {denied, LocalFileErrors::Text(denied, folderShown, failure.error, Access::Write), failure.error};
}

// While copying this is the copier's count; afterwards it is the count saved in copied(), so
// progress does not drop to zero when the copier goes.
qint64 FolderFileSink::bytesDone() const { return copier_ ? copier_->bytesDone() : copied_; }

void FolderFileSink::store(FileDescriptor source, const QString& sourceShown, const struct stat& status, bool replace,
                           QObject* context, Done done) {
    status_ = status;
    replace_ = replace;
    context_ = context;
    done_ = std::move(done);
    LocalTree::Failure failure;
    temporary_ = folder_->openTemporary({name_}, &failure);
    if (!temporary_) {
        const LocalTree::Failure refused = Refusal(failure, folder_->rootShown());
        // Told from the event loop, as every other end.
        QTimer::singleShot(0, context, [self = weak_from_this(), refused] {
            if (const auto sink = self.lock()) sink->finish(refused.code, refused.text);
        });
        return;
    }
    // The copier writes through its own duplicate; temporary_ keeps its descriptor for the mode,
    // the flush and placing.
    FileDescriptor target(::fcntl(temporary_->fd(), F_DUPFD_CLOEXEC, 0));
    copier_ = std::make_shared<FolderFileSource>(std::move(source), FileDescriptor(), name_, sourceShown, status,
                                                 timing_);
    copier_->fill(std::move(target), temporary_->shown(), context,
                  [self = weak_from_this()](qint32 code, const QString& text) {
                      if (const auto sink = self.lock()) sink->copied(code, text);
                  });
}

void FolderFileSink::copied(qint32 code, const QString& text) {
    // Still on the copier's own call: it goes from the event loop.
    std::shared_ptr<FolderFileSource> copier = std::move(copier_);
    copied_ = copier->bytesDone();
    QTimer::singleShot(0, [copier] {});
    if (code != 0) return finish(code, text);
    // Only permission bits pass: a local mode of 0104755 gives 0755, dropping set-id and sticky
    // bits.
    if (const LocalTree::Failure failure = temporary_->finish(static_cast<int>(status_.st_mode & 0777), nullptr))
        return finish(failure.code, failure.text);
    // The one flush, on a thread of the pool and a descriptor of its own; the
    // file is named only once it is on the disk.
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    // The pool thread closes this duplicate itself, leaving temporary_'s descriptor open.
    const int flushed = ::fcntl(temporary_->fd(), F_DUPFD_CLOEXEC, 0);
    if (flushed < 0) return finish(writeFailed, LocalFileErrors::Text(writeFailed, shown(), errno, Access::Write));
    flushing_ = true;
    QThreadPool* threads = &LocalTemporaries::FlushThreads();
    threads->start([self = weak_from_this(), flushed, threads] {
        const int error = ::fdatasync(flushed) == 0 ? 0 : errno;
        ::close(flushed);
        // The result is queued to the pool object's thread and reaches the sink only if it still
        // exists.
        QMetaObject::invokeMethod(
            threads,
            [self, error] {
                if (const auto sink = self.lock()) sink->flushed(error);
            },
            Qt::QueuedConnection);
    });
}

void FolderFileSink::flushed(int error) {
    // cancel() clears flushing_, so a flush result arriving afterwards is ignored.
    if (!flushing_) return;  // cancelled meanwhile
    flushing_ = false;
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    if (error != 0) return finish(writeFailed, LocalFileErrors::Text(writeFailed, shown(), error, Access::Write));
    if (const LocalTree::Failure failure = folder_->place(*temporary_, &status_, replace_))
        return finish(failure.code, failure.text);
    finish(0);
}

void FolderFileSink::finish(qint32 code, const QString& text) {
    // A temporary file not placed goes with its last owner, and its name with it.
    temporary_.reset();
    // done_ is emptied before the call, so a second finish() or a cancel() cannot call it again.
    // Without a context it is dropped uncalled.
    const Done done = std::exchange(done_, Done());
    if (done && context_) done(code, text);
}

void FolderFileSink::cancel() {
    // No callback follows cancel(). Resetting temporary_ drops an unplaced temporary file.
    done_ = Done();
    flushing_ = false;
    if (copier_) copier_->cancel();
    copier_.reset();
    temporary_.reset();
}
