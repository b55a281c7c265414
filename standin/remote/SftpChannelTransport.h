// An SftpClient's stream over one SSH channel running the "sftp" subsystem, on
// the connection's session. Used on the line's thread alone, like the session.
//
// Nothing waits but wait(): a write sends no more than the channel's window
// allows (so libssh never blocks for a window adjustment), and reads take what
// libssh has buffered for the channel. libssh's own sftp_* calls wait for each
// answer in turn; this channel is read by SftpClient instead, which matches
// answers to requests by their number, whatever their order.
#pragma once

#include <libssh/libssh.h>

#include <memory>

#include <QByteArray>

#include "remote/SftpTransport.h"

class SftpChannelTransport : public SftpTransport {
public:
    static constexpr qint64 ReceiveWindow = 4 * 1024 * 1024;

    // Opens a channel on `session` and starts SFTP on it; null, and `why` (German,
    // as SftpTransport::failure()), when the machine will not.
    static std::unique_ptr<SftpChannelTransport> Open(ssh_session session, QString* why);

    // Takes `channel`, open with the subsystem started.
    explicit SftpChannelTransport(ssh_channel channel) : channel_(channel) {}
    // Ends the channel (EOF, close) and frees it.
    ~SftpChannelTransport() override;
    SftpChannelTransport(const SftpChannelTransport&) = delete;
    SftpChannelTransport& operator=(const SftpChannelTransport&) = delete;

    qint64 writeSome(const char* data, qint64 size) override;
    qint64 readSome(char* buffer, qint64 capacity) override;
    bool wait(int timeoutMs, bool toWrite) override;
    QString failure() const override { return failure_; }

    ssh_channel channel() const { return channel_; }

private:
    qint64 fail();

    ssh_channel channel_;
    QString failure_;
    QByteArray staged_;  // read from the channel, not yet taken
    qsizetype stagedAt_ = 0;
};
