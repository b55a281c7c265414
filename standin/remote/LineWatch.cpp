// The line's side of the watch on a connected machine: its thread asks the SSH
// transport for a word (keepalive@openssh.com) once the machine has been silent
// for Watching::keepaliveMs, from inside a wait for an SFTP answer as while the
// line is idle. Whether the answer came is the kernel's count of what arrived on
// the connection, which also sees it while the line's thread is busy elsewhere
// (writing the local file): the watchdog on the bus thread reads it too.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "remote/LineShared.h"

using sftpline::NowMs;

namespace {

// When the machine last sent anything on `socket`, as the kernel counts it;
// through jump hosts, what their first connection last brought (`through`);
// `otherwise` where neither can say.
qint64 HeardOn(int socket, const std::shared_ptr<std::atomic<qint64>>& through, qint64 otherwise) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (socket < 0) return otherwise;
    if (through) return through->load();
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return otherwise;
    return NowMs() - static_cast<qint64>(info.tcpi_last_data_recv);
}

}  // namespace

qint64 RemoteLine::Shared::lastHeardMs() {
    std::lock_guard lock(mutex);
    return HeardOn(socket, heardThrough, lastAnswerMs.load());
}

void RemoteLine::Shared::watchTransport() {
    if (!session.client) return;
    session.probe.start(session.ssh, watching.tickMs, [this] {
        // Inside the library's wait: the session's own socket, and no lock that
        // another step of the line's thread might hold.
        const qint64 heard = HeardOn(session.socket, heardThrough, lastAnswerMs.load());
        if (askedMs.load() > heard) return;  // asked; the watchdog waits for the answer
        if (NowMs() - heard < watching.keepaliveMs) return;
        askedMs = std::max(NowMs(), heard + 1);
        session.probe.ask(false);
    });
}

void RemoteLine::Shared::keepAlive() {
    if (!session.ssh || !session.client) return;
    if (!awaitingAnswer()) askedMs = std::max(NowMs(), lastHeardMs() + 1);
    // Until the answer comes or the watchdog gives up on it (and breaks the line).
    do {
        session.probe.ask(true);
    } while (awaitingAnswer() && !(ssh_get_status(session.ssh) & (SSH_CLOSED | SSH_CLOSED_ERROR)) &&
             NowMs() - askedMs.load() <= watching.silenceMs && !cancelled(serial.load()));
    // The answer also brings what else the machine said meanwhile: an SFTP channel's end among it.
    const sftpline::Outcome lost = session.lostLine();
    if (lost.lost) postLost(lost.text);
}
