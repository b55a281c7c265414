// One SSH session with its SFTP channel, and what a failed request on it
// means; used by the line's thread alone. The session owns the connection's
// socket from the moment it is made and closes it with itself.
//
// Every SFTP request of the line goes through its one SftpClient (on a channel
// of its own, opened once logged in): a single request waits for its answer
// with call(), while a download keeps many requests on the line at once.
#pragma once

#include <libssh/libssh.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QChar>
#include <QString>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/LineBasics.h"
#include "remote/LineTexts.h"
#include "remote/RemoteLine.h"
#include "remote/SftpChannelTransport.h"
#include "remote/SftpClient.h"
#include "remote/SftpTexts.h"
#include "remote/TransportProbe.h"

class SftpSession {
public:
    // How long one wait of a request on the line lasts before it looks again.
    static constexpr int PumpMs = 100;

    explicit SftpSession(const RemoteLine::Settings& settings) : settings_(settings) {}
    ~SftpSession() { close(); }
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    ssh_session ssh = nullptr;
    // The line's own SFTP client, on a channel of its own (openClient()).
    std::unique_ptr<SftpClient> client;
    std::map<QChar, QByteArray> roots;  // canonical remote folder of each drive
    std::map<QChar, QString> missing;   // drives whose folder the machine lacks: why
    // Called for each reply of a long read (a folder looked through): counts it as
    // an answer of the line, and says whether the request still runs.
    std::function<bool()> goOn = [] { return true; };
    // Called for each reply the line brings: the line is alive.
    std::function<void()> answered = [] {};
    TransportProbe probe;  // asks the transport for a word while a request waits (RemoteLine::Shared)

    // Opens the SFTP channel and starts SFTP on it, waiting up to `timeoutMs`
    // for the server's VERSION. False, and `why` (German, the cause), when the
    // machine will not.
    bool openClient(int timeoutMs, QString* why) {
        client.reset();
        channel_ = nullptr;
        std::unique_ptr<SftpChannelTransport> transport = SftpChannelTransport::Open(ssh, why);
        if (!transport) return false;
        SftpChannelTransport* channel = transport.get();
        auto made = std::make_unique<SftpClient>(std::move(transport));
        if (!made->start(timeoutMs)) {
            *why = made->failure();
            return false;
        }
        client = std::move(made);
        channel_ = channel;
        return true;
    }

    // Makes one request through `ask` (given its callback) and waits for its
    // answer, taking meanwhile whatever else comes on the line. A line that is
    // gone answers it lost; one that falls silent is broken by the line's watch.
    SftpClient::Answer call(const std::function<void(SftpClient::Callback)>& ask) {
        SftpClient::Answer answer;
        if (!client) {
            answer.lost = true;
            answer.status = sftpwire::ConnectionLost;
            return answer;
        }
        bool came = false;
        ask([&](SftpClient::Answer got) {
            answer = std::move(got);
            came = true;
        });
        while (!came)
            if (client->pump(PumpMs) > 0) answered();
        return answer;
    }

    // Whether a path of the machine's own may lead anywhere the login may go.
    bool ownPaths() const { return settings_.ownPaths; }

    QString hostText() const { return LineTexts::HostText(settings_.host, settings_.port); }

    void close() {
        probe.stop();
        roots.clear();
        missing.clear();
        client.reset();
        channel_ = nullptr;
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
    // its silence), its SFTP channel (the machine's SFTP server ended), or the
    // client (the machine said something SFTP does not allow). A lost line cannot
    // serve another request; `text` says why.
    sftpline::Outcome lostLine() const {
        sftpline::Outcome outcome;
        if (!ssh || !ssh_is_connected(ssh)) {
            outcome.lost = true;
            outcome.text = LineTexts::Broken(hostText(), ssh ? QString::fromUtf8(ssh_get_error(ssh)) : QString());
            return outcome;
        }
        const ssh_channel channel = channel_ ? channel_->channel() : nullptr;
        if (!client || !channel || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) {
            outcome.lost = true;
            outcome.text = LineTexts::SftpEnded(hostText());
        } else if (client->isDead()) {
            outcome.lost = true;
            outcome.text = SftpTexts::Lost(hostText(), client->failure());
        }
        return outcome;
    }

    // What a failed answer means: the line gone, or the code for `shown`.
    sftpline::Outcome failure(const SftpClient::Answer& answer, qint32 missingCode, const QString& shown) const {
        sftpline::Outcome outcome;
        if (answer.lost) {
            outcome = lostLine();
            if (!outcome.lost) outcome = {0, SftpTexts::Lost(hostText(), answer.failure), true};
            return outcome;
        }
        switch (answer.status) {
            case sftpwire::NoSuchFile:
                outcome.code = missingCode;
                return outcome;
            case sftpwire::PermissionDenied:
                outcome.code = sftpline::OpenFailed;
                outcome.text = LocalFileErrors::Text(sftpline::OpenFailed, shown, EACCES, LocalFileErrors::Access::Read);
                return outcome;
            default:
                outcome.code = sftpline::OpenFailed;
                outcome.text = QStringLiteral("%1: %2 (%3)")
                                   .arg(ServerTexts::FailureText(sftpline::OpenFailed), shown,
                                        QString::fromUtf8(answer.message));
                return outcome;
        }
    }

private:
    const RemoteLine::Settings& settings_;
    SftpChannelTransport* channel_ = nullptr;  // the client's
};
