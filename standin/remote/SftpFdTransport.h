// An SftpClient's stream over file descriptors: a socket (a socketpair's end
// to a server process or to a test's scripted server), or a pair of pipes.
// Both descriptors are made non-blocking and closed with the transport.
//
// A socket is written with MSG_NOSIGNAL; a pipe whose reader has gone raises
// SIGPIPE, which the process must ignore to see the write fail instead.
#pragma once

#include "remote/SftpTransport.h"

class SftpFdTransport : public SftpTransport {
public:
    // Takes both descriptors (they may be the same one, a socket).
    SftpFdTransport(int readFd, int writeFd);
    ~SftpFdTransport() override;
    SftpFdTransport(const SftpFdTransport&) = delete;
    SftpFdTransport& operator=(const SftpFdTransport&) = delete;

    qint64 writeSome(const char* data, qint64 size) override;
    qint64 readSome(char* buffer, qint64 capacity) override;
    bool wait(int timeoutMs, bool toWrite) override;
    QString failure() const override { return failure_; }

private:
    qint64 fail(int error);

    int readFd_;
    int writeFd_;
    bool writeIsSocket_ = false;
    QString failure_;
};
