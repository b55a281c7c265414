// One SSH session with its SFTP channels, and what a failed request on it
// means; used by the line's thread alone. The session owns the connection's
// socket from the moment it is made and closes it with itself.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QChar>
#include <QString>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/LineBasics.h"
#include "remote/LineTexts.h"
#include "remote/RemoteLine.h"
#include "remote/TransportProbe.h"
#include "remote/SftpClient.h"

class SftpSession {
public:
    explicit SftpSession(const RemoteLine::Settings& settings) : settings_(settings) {}
    ~SftpSession() { close(); }
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
    std::vector<sftp_session> more;     // further channels for large downloads, opened when first needed
    std::map<QChar, QByteArray> roots;  // canonical remote folder of each drive
    std::map<QChar, QString> missing;   // drives whose folder the machine lacks: why
    // The line's own SFTP client, on a channel of its own: many requests on the
    // line at once (downloads of many files), opened when first needed.
    std::unique_ptr<SftpClient> client;
    // Called for each reply of a long read (a folder looked through): counts it as
    // an answer of the line, and says whether the request still runs.
    std::function<bool()> goOn = [] { return true; };
    TransportProbe probe;  // asks the transport for a word while a request waits (RemoteLine::Shared)

    // Up to `count` channels in all; fewer when the machine refuses more.
    void openChannels(size_t count) {
        while (1 + more.size() < count) {
            sftp_session channel = sftp_new(ssh);
            if (!channel) return;
            if (sftp_init(channel) != SSH_OK) {
                sftp_free(channel);
                return;
            }
            more.push_back(channel);
        }
    }

    QString hostText() const { return LineTexts::HostText(settings_.host, settings_.port); }

    void close() {
        probe.stop();
        for (sftp_session channel : more) sftp_free(channel);
        more.clear();
        roots.clear();
        missing.clear();
        client.reset();
        if (sftp) sftp_free(sftp);
        sftp = nullptr;
        // The library never closes a socket handed to it, but on a failure it may
        // have closed its own use of it already (it then no longer names it).
        const bool closedByLibrary = ssh && socketHandedOver && ssh_get_fd(ssh) != socket;
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
        ssh = nullptr;
        if (socket >= 0 && !closedByLibrary) ::close(socket);
        socket = -1;
        socketHandedOver = false;
    }

    // The connection's socket, owned here from the moment it is made.
    int socket = -1;
    bool socketHandedOver = false;  // given to the library's session

    // Whether the line is gone: the connection (closed, or broken by the watch on
    // its silence) or one of its SFTP channels (the machine's SFTP server ended).
    // A lost line cannot serve another request; `text` says why.
    sftpline::Outcome lostLine() const {
        sftpline::Outcome outcome;
        if (!ssh || !ssh_is_connected(ssh)) {
            outcome.lost = true;
            outcome.text = LineTexts::Broken(hostText(), ssh ? QString::fromUtf8(ssh_get_error(ssh)) : QString());
            return outcome;
        }
        bool channelGone = !sftp;
        for (size_t i = 0; !channelGone && i <= more.size(); ++i) {
            const sftp_session channel = i == 0 ? sftp : more[i - 1];
            channelGone = !channel->channel || ssh_channel_is_eof(channel->channel) || ssh_channel_is_closed(channel->channel);
        }
        if (channelGone) {
            outcome.lost = true;
            outcome.text = LineTexts::SftpEnded(hostText());
        }
        return outcome;
    }

    // What a failed SFTP request means: the line gone, or the code for `shown`.
    sftpline::Outcome failure(qint32 missingCode, const QString& shown) const {
        sftpline::Outcome outcome = lostLine();
        if (outcome.lost) return outcome;
        const int error = sftp ? sftp_get_error(sftp) : SSH_FX_NO_CONNECTION;
        if (error == SSH_FX_NO_CONNECTION || error == SSH_FX_CONNECTION_LOST) {
            outcome.lost = true;
            outcome.text = LineTexts::Broken(hostText(), QString::fromUtf8(ssh_get_error(ssh)));
            return outcome;
        }
        switch (error) {
            case SSH_FX_NO_SUCH_FILE: case SSH_FX_NO_SUCH_PATH:
                outcome.code = missingCode;
                return outcome;
            case SSH_FX_PERMISSION_DENIED:
                outcome.code = sftpline::OpenFailed;
                outcome.text = LocalFileErrors::Text(sftpline::OpenFailed, shown, EACCES, LocalFileErrors::Access::Read);
                return outcome;
            default:
                outcome.code = sftpline::OpenFailed;
                outcome.text = QStringLiteral("%1: %2 (%3)")
                                   .arg(ServerTexts::FailureText(sftpline::OpenFailed), shown, QString::fromUtf8(ssh_get_error(ssh)));
                return outcome;
        }
    }

    struct Attributes {
        sftp_attributes value = nullptr;
        Attributes() = default;
        explicit Attributes(sftp_attributes a) : value(a) {}
        Attributes(Attributes&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
        Attributes& operator=(Attributes&& other) noexcept {
            std::swap(value, other.value);
            return *this;
        }
        ~Attributes() {
            if (value) sftp_attributes_free(value);
        }
        sftp_attributes operator->() const { return value; }
        explicit operator bool() const { return value != nullptr; }
    };

private:
    const RemoteLine::Settings& settings_;
};
