/*
 * Moves SFTP bytes over one or two non-blocking descriptors. Reads and writes return the bytes
 * moved, 0 when the descriptor has nothing or no room now, and -1 once failed. The first failure's
 * text is kept, and every later call fails at once.
 */
#include "remote/SftpFdTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "remote/SftpTexts.h"

namespace {

void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

SftpFdTransport::SftpFdTransport(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
    MakeNonBlocking(readFd_);
    if (writeFd_ != readFd_) MakeNonBlocking(writeFd_);
    struct stat status {};
    // send with MSG_NOSIGNAL works only on sockets, so a pipe is written with plain write.
    writeIsSocket_ = ::fstat(writeFd_, &status) == 0 && S_ISSOCK(status.st_mode);
}

SftpFdTransport::~SftpFdTransport() {
    ::close(readFd_);
    // A shared socket descriptor is closed only once.
    if (writeFd_ != readFd_) ::close(writeFd_);
}

qint64 SftpFdTransport::fail(int error) {
    // Only the first failure's text is kept; an error of 0 means the stream ended.
    if (failure_.isEmpty())
        failure_ = error ? SftpTexts::StreamFailed(error) : SftpTexts::ChannelClosed();
    return -1;
}

qint64 SftpFdTransport::writeSome(const char* data, qint64 size) {
    if (!failure_.isEmpty()) return -1;
    for (;;) {
        const ssize_t written = writeIsSocket_ ? ::send(writeFd_, data, size_t(size), MSG_NOSIGNAL)
                                               : ::write(writeFd_, data, size_t(size));
        if (written >= 0) return written;
        if (errno == EINTR) continue;
        // 0 tells the caller to wait() for room and try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail(errno);
    }
}

qint64 SftpFdTransport::readSome(char* buffer, qint64 capacity) {
    if (!failure_.isEmpty()) return -1;
    for (;;) {
        const ssize_t got = ::read(readFd_, buffer, size_t(capacity));
        if (got > 0) return got;
        // A read of 0 bytes is the end of the stream, reported as a closed channel.
        if (got == 0) return fail(0);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail(errno);
    }
}

bool SftpFdTransport::wait(int timeoutMs, bool toWrite) {
    if (!failure_.isEmpty()) return false;
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {writeFd_, POLLOUT, 0}};
    // A shared descriptor is polled once with both events.
    const nfds_t count = toWrite ? (writeFd_ == readFd_ ? 1 : 2) : 1;
    if (toWrite && writeFd_ == readFd_) fds[0].events |= POLLOUT;
    // EINTR ends the wait early, which the caller takes as a timeout.
    if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) {
        fail(errno);
        return false;
    }
    // Also true on a timeout or a ready descriptor, so the caller must retry to see which.
    return true;
}
