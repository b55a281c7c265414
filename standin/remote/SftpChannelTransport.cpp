#include "remote/SftpChannelTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "remote/SftpTexts.h"

namespace {

// While the channel's window is closed, how often it is looked at again: libssh
// takes the adjustment among other packets and does not say when one came.
constexpr int WindowLookMs = 10;

QString LibraryWord(ssh_session session) { return QString::fromUtf8(ssh_get_error(session)); }

}  // namespace

std::unique_ptr<SftpChannelTransport> SftpChannelTransport::Open(ssh_session session,
                                                                 QString* why) {
    ssh_channel channel = ssh_channel_new(session);
    if (!channel) {
        *why = SftpTexts::ChannelFailed(LibraryWord(session));
        return nullptr;
    }
    if (ssh_channel_open_session(channel) != SSH_OK) {
        *why = SftpTexts::ChannelFailed(LibraryWord(session));
        ssh_channel_free(channel);
        return nullptr;
    }
    if (ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
        *why = SftpTexts::NoSubsystem(LibraryWord(session));
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return nullptr;
    }
    return std::make_unique<SftpChannelTransport>(channel);
}

SftpChannelTransport::~SftpChannelTransport() {
    // As libssh's sftp_free ends its channel: EOF, then the channel freed (which closes it).
    if (ssh_channel_is_open(channel_)) ssh_channel_send_eof(channel_);
    ssh_channel_free(channel_);
}

qint64 SftpChannelTransport::fail() {
    if (failure_.isEmpty()) {
        ssh_session session = ssh_channel_get_session(channel_);
        failure_ = ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)
                       ? SftpTexts::ChannelClosed()
                       : SftpTexts::ChannelFailed(LibraryWord(session));
    }
    return -1;
}

qint64 SftpChannelTransport::writeSome(const char* data, qint64 size) {
    if (!failure_.isEmpty()) return -1;
    if (ssh_channel_is_closed(channel_)) return fail();
    // No more than the window: beyond it libssh would wait for the other side.
    const uint32_t window = ssh_channel_window_size(channel_);
    const qint64 now =
        std::min<qint64>({size, qint64(window), qint64(std::numeric_limits<int>::max())});
    if (now <= 0) return 0;
    const int written = ssh_channel_write(channel_, data, uint32_t(now));
    if (written < 0) return fail();
    return written;
}

qint64 SftpChannelTransport::readSome(char* buffer, qint64 capacity) {
    if (!failure_.isEmpty()) return -1;
    if (stagedAt_ == staged_.size()) {
        staged_.resize(ReceiveWindow);
        stagedAt_ = 0;
        // Asking for a whole window's worth grows the channel's window to it.
        const int got = ssh_channel_read_timeout(channel_, staged_.data(), uint32_t(ReceiveWindow), 0,
                                                 /* without waiting */ 0);
        staged_.resize(std::max(got, 0));  // keeps its room
        // 0 also at the end of the stream; SSH_ERROR when broken.
        if (got < 0 || (got == 0 && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)))) return fail();
        if (got == 0) return 0;
    }
    const qint64 taken = std::min<qint64>(capacity, staged_.size() - stagedAt_);
    std::memcpy(buffer, staged_.constData() + stagedAt_, size_t(taken));
    stagedAt_ += taken;
    return taken;
}

bool SftpChannelTransport::wait(int timeoutMs, bool toWrite) {
    if (!failure_.isEmpty()) return false;
    if (!toWrite && stagedAt_ < staged_.size()) return true;  // read already, not yet taken
    if (!toWrite || ssh_channel_window_size(channel_) > 0) {
        if (toWrite) return true;
        if (ssh_channel_poll_timeout(channel_, timeoutMs, 0) != SSH_ERROR) return true;
        fail();
        return false;
    }
    // The window is closed: answers are taken meanwhile, and the window looked at.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        const int rc =
            ssh_channel_poll_timeout(channel_, int(std::clamp<qint64>(left, 0, WindowLookMs)), 0);
        if (rc == SSH_ERROR) {
            fail();
            return false;
        }
        if (rc != 0 || ssh_channel_window_size(channel_) > 0 || ssh_channel_is_closed(channel_) ||
            left <= 0)
            return true;
    }
}
