#include "folder/FolderFileSource.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QFile>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;
using ResultCodes::Failure;

namespace {

// Failures of a copy call that mean "not this way here", so the next way is tried.
bool CopierUnsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

}  // namespace

FolderFileSource::FolderFileSource(FileDescriptor file, FileDescriptor folder, const QString& name,
                                   const QString& shown, const struct stat& status, const LineTiming& timing)
    : file_(std::move(file)), folder_(std::move(folder)), name_(name), shown_(shown), status_(status), timing_(timing) {
    QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] { step(); });
}

void FolderFileSource::fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) {
    target_ = std::move(target);
    targetPath_ = targetPath;
    context_ = context;
    whenDone_ = std::move(done);
    done_ = 0;
    ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    tick_.start(timing_.tickMs);
}

void FolderFileSource::step() {
    const qint32 writeFailed = Failure(Z::Failure::DiskError);
    qint64 left = timing_.bytesPerTick;
    while (left > 0) {
        ssize_t moved = -1;
        switch (copier_) {
            case Copier::KernelRange:
                moved = ::copy_file_range(file_.get(), nullptr, target_.get(), nullptr, static_cast<size_t>(left), 0);
                if (moved < 0 && CopierUnsupported(errno)) {
                    copier_ = Copier::SendFile;
                    continue;
                }
                break;
            case Copier::SendFile:
                moved = ::sendfile(target_.get(), file_.get(), nullptr, static_cast<size_t>(left));
                if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    copier_ = Copier::ReadWrite;
                    continue;
                }
                break;
            case Copier::ReadWrite: {
                // One buffer for the whole transfer: no fresh memory to touch at every step.
                buffer_.resize(static_cast<qsizetype>(std::min<qint64>(left, qint64(1) << 20)));
                moved = ::read(file_.get(), buffer_.data(), static_cast<size_t>(buffer_.size()));
                if (moved < 0 && errno != EINTR) {
                    const qint32 code = Failure(Z::Failure::Transfer);
                    return finish(code, LocalFileErrors::Text(code, shown_, errno, Access::Read));
                }
                for (ssize_t written = 0; moved > 0 && written < moved;) {
                    const ssize_t n = ::write(target_.get(), buffer_.constData() + written,
                                              static_cast<size_t>(moved - written));
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0)
                        return finish(writeFailed,
                                      LocalFileErrors::Text(writeFailed, targetPath_, errno, Access::Write));
                    written += n;
                }
                break;
            }
        }
        if (moved < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return finish(writeFailed, LocalFileErrors::Text(writeFailed, targetPath_, errno, Access::Write));
        }
        if (moved == 0) {
            // The kernel's copies report nothing to copy from some files that
            // hold data (procfs, sysfs): only a read tells the end.
            if (copier_ != Copier::ReadWrite) {
                copier_ = Copier::ReadWrite;
                continue;
            }
            return ended();
        }
        done_ += moved;
        left -= moved;
    }
}

void FolderFileSource::ended() {
    // The file read is the file opened only if its size and time are still those seen then.
    struct stat now {};
    const bool looked = ::fstat(file_.get(), &now) == 0;
    if (!looked || now.st_size != status_.st_size || now.st_mtim.tv_sec != status_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec) {
        const quint64 size = static_cast<quint64>(looked ? now.st_size : done_);
        const qint32 code = Failure(Z::Failure::Transfer);
        return finish(code, LocalFileErrors::Text(code, shown_,
                                                  LocalFileErrors::ChangedReason(size, static_cast<quint64>(status_.st_size))));
    }
    // The original's times; a time that cannot be set costs the download nothing.
    const timespec times[2] = {status_.st_atim, status_.st_mtim};
    ::futimens(target_.get(), times);
    finish(0);
}

void FolderFileSource::finish(qint32 code, const QString& text) {
    tick_.stop();
    target_.reset();
    const Done done = std::exchange(whenDone_, Done());
    if (context_ && done) done(code, text);
}

void FolderFileSource::removeOriginal(QObject* context, Done done) {
    const QPointer<QObject> guard(context);
    const qint32 code = RemoveIfSame(folder_.get(), name_, status_);
    if (guard) done(code, QString());
}

qint32 FolderFileSource::RemoveIfSame(int folder, const QString& name, const struct stat& status) {
    // The name is removed in the folder the file was opened in, and only while
    // it still names the file that was copied: not a link or another file put
    // there since, nor the file just put in place (a new one). The file copied is
    // kept open meanwhile, so its inode number cannot pass to another file.
    const QByteArray native = QFile::encodeName(name);
    struct stat original {};
    if (::fstatat(folder, native.constData(), &original, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(original, status))
        return 0;
    if (::unlinkat(folder, native.constData(), 0) == 0 || errno == ENOENT) return 0;
    return Failure(Z::Failure::AccessDenied);
}

void FolderFileSource::cancel() {
    tick_.stop();
    whenDone_ = Done();
    target_.reset();
    file_.reset();
    folder_.reset();
}
