#include "remote/SshConfig.h"
#include "remote/LineJump.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QFile>

#include "remote/HostKeys.h"
#include "remote/KeyFile.h"
#include "remote/LineBasics.h"
#include "remote/LineLogin.h"
#include "remote/LineTexts.h"
#include "remote/TcpDial.h"
#include "ServerTexts.h"

using namespace sftpline;

namespace LineJump {

namespace {

// When anything last came on the TCP connection `socket`, as the kernel counts it.
qint64 HeardOn(int socket, qint64 otherwise) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return otherwise;
    return NowMs() - static_cast<qint64>(info.tcpi_last_data_recv);
}

// Carries the channel to `local` and back until either ends. Owns all it is given.
void Relay(ssh_session ssh, ssh_channel channel, int local, std::shared_ptr<std::atomic<qint64>> heard,
           std::shared_ptr<std::atomic<qint64>> before) {
    const int tcp = ssh_get_fd(ssh);
    ssh_event event = ssh_event_new();
    ssh_connector in = ssh_connector_new(ssh);
    ssh_connector out = ssh_connector_new(ssh);
    if (event && in && out) {
        ssh_connector_set_out_channel(in, channel, SSH_CONNECTOR_STDINOUT);
        ssh_connector_set_in_fd(in, local);
        ssh_event_add_connector(event, in);
        ssh_connector_set_out_fd(out, local);
        ssh_connector_set_in_channel(out, channel, SSH_CONNECTOR_STDINOUT);
        ssh_event_add_connector(event, out);
        while (ssh_channel_is_open(channel)) {
            if (ssh_event_dopoll(event, 250) == SSH_ERROR) break;
            heard->store(before ? before->load() : HeardOn(tcp, heard->load()));
            // The line closed or broke its end: the way goes with it.
            pollfd gone{local, POLLRDHUP, 0};
            if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) break;
        }
    }
    if (in) {
        if (event) ssh_event_remove_connector(event, in);
        ssh_connector_free(in);
    }
    if (out) {
        if (event) ssh_event_remove_connector(event, out);
        ssh_connector_free(out);
    }
    if (event) ssh_event_free(event);
    ssh_channel_free(channel);
    ssh_disconnect(ssh);
    ssh_free(ssh);
    ::shutdown(local, SHUT_RDWR);
    ::close(local);
}

}  // namespace

Through Open(const Asked& asked) {
    Through through;
    FileDescriptor socket;  // to the hop being dialled
    std::shared_ptr<std::atomic<qint64>> before;
    const auto fail = [&](qint32 code, const QString& text) {
        asked.dialling(-1);
        through.code = code;
        through.text = text;
        return std::move(through);
    };
    const auto stopped = [&] {
        asked.dialling(-1);
        through.stopped = true;
        return std::move(through);
    };
    for (size_t i = 0; i < asked.hops.size(); ++i) {
        const RemoteLine::Settings::Hop& hop = asked.hops[i];
        const QString shown = LineTexts::HostText(hop.host, hop.port) + QStringLiteral(" (Sprungrechner)");
        if (i == 0) {
            TcpDial::Dialled tcp = TcpDial::Connect(hop.host.toUtf8(), hop.port, asked.deadline, asked.stop);
            if (tcp.trouble == TcpDial::Dialled::Trouble::Stopped) return stopped();
            if (!tcp.socket)
                return fail(NoAnswer, LineTexts::NotDialled(hop.host, hop.port, tcp, asked.boundSeconds) +
                                          QStringLiteral(" (Sprungrechner)"));
            socket = std::move(tcp.socket);
        }
        asked.answered();
        asked.dialling(socket.get());
        const TcpDial::Greeting greeting = TcpDial::AwaitGreeting(socket.get(), asked.deadline, asked.stop);
        if (greeting.kind == TcpDial::Greeting::Kind::Stopped) return stopped();
        if (greeting.kind != TcpDial::Greeting::Kind::Said)
            return fail(NoAnswer, LineTexts::NoHandshake(shown, greeting, asked.boundSeconds, QString()));

        ssh_session ssh = ssh_new();
        if (!ssh) return fail(NoAnswer, LineTexts::NoHandshake(shown, greeting, asked.boundSeconds, QString()));
        // The session owns the socket from here; a failure frees it.
        const int fd = socket.release();
        const auto failFree = [&](qint32 code, const QString& text) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
            return fail(code, text);
        };
        const QByteArray host = hop.host.toUtf8();
        const unsigned int port = static_cast<unsigned int>(hop.port);
        const QByteArray user = (hop.user.isEmpty() ? SshConfig::LocalLogin() : hop.user).toUtf8();
        const QByteArray sshDir = QFile::encodeName(asked.sshDir);
        const QByteArray knownHosts = QFile::encodeName(asked.knownHosts.value(0));
        const long seconds = std::max<long>(
            1, long(std::chrono::duration_cast<std::chrono::milliseconds>(asked.deadline - std::chrono::steady_clock::now())
                        .count() + 999) / 1000);
        const int no = 0;
        ssh_options_set(ssh, SSH_OPTIONS_HOST, host.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
        ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(ssh, SSH_OPTIONS_SSH_DIR, sshDir.constData());
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &seconds);
        ssh_options_set(ssh, SSH_OPTIONS_FD, &fd);
        ssh_set_callbacks(ssh, KeyFile::RefusingCallbacks());
        if (ssh_connect(ssh) != SSH_OK) {
            if (asked.stop()) return (ssh_free(ssh), stopped());
            return failFree(NoAnswer, LineTexts::NoHandshake(shown, greeting, asked.boundSeconds,
                                                             QString::fromUtf8(ssh_get_error(ssh))));
        }
        asked.answered();

        // Its key, as the machine's: known_hosts alone, never learnt.
        ssh_key shownKey = nullptr;
        if (ssh_get_server_publickey(ssh, &shownKey) != SSH_OK || !shownKey)
            return failFree(AccessDenied, LineTexts::NoKeyShown(shown));
        const KeyFile::Key key(shownKey);
        const QString keyType = HostKeys::TypeName(key.get());
        const QString fingerprint = HostKeys::Fingerprint(key.get());
        if (fingerprint.isEmpty()) return failFree(AccessDenied, LineTexts::NoKeyShown(shown));
        for (const QString& file : asked.knownHosts)
            if (!HostKeys::Readable(file)) return failFree(AccessDenied, LineTexts::KnownHostsUnreadable(shown, file));
        if (HostKeys::Revoked(asked.knownHosts, key.get()))
            return failFree(AccessDenied, LineTexts::RevokedKey(shown, keyType, fingerprint));
        switch (HostKeys::Lookup(asked.knownHosts, hop.host, hop.port, key.get())) {
            case HostKeys::Known::Yes: break;
            case HostKeys::Known::OtherKey:
                return failFree(AccessDenied, LineTexts::ChangedKey(shown, keyType, fingerprint));
            case HostKeys::Known::No: {
                const QString dialAs = (hop.port == 22 ? QString() : QStringLiteral("-p %1 ").arg(hop.port)) + hop.host;
                return failFree(AccessDenied, LineTexts::UnknownKeyByName(shown, dialAs, keyType, fingerprint));
            }
        }

        LineLogin::Asked login;
        login.ssh = ssh;
        login.identityFile = hop.identityFile;
        login.sshDir = asked.sshDir;
        login.deadline = asked.deadline;
        login.boundSeconds = asked.boundSeconds;
        login.stop = asked.stop;
        login.answered = asked.answered;
        const LineLogin::Tried tried = LineLogin::LogIn(login, QByteArray());
        if (asked.stop()) return (ssh_free(ssh), stopped());
        if (tried.auth != SSH_AUTH_SUCCESS) {
            if (tried.auth == SSH_AUTH_AGAIN) return failFree(NoAnswer, LineTexts::LoginStalled(shown, asked.boundSeconds));
            if (!ssh_is_connected(ssh))
                return failFree(NoAnswer, LineTexts::LoginBroken(shown, QString::fromUtf8(ssh_get_error(ssh))));
            return failFree(LoginFailed,
                            LineTexts::LoginRefused(shown, QString::fromUtf8(user), tried.methods, tried.notes));
        }
        asked.answered();

        // The channel to the next host, or to the machine.
        const bool last = i + 1 == asked.hops.size();
        const QString nextHost = last ? asked.host : asked.hops[i + 1].host;
        const int nextPort = last ? asked.port : asked.hops[i + 1].port;
        ssh_channel channel = ssh_channel_new(ssh);
        if (!channel || ssh_channel_open_forward(channel, nextHost.toUtf8().constData(), nextPort, "127.0.0.1", 22) !=
                            SSH_OK) {
            const QString why = QString::fromUtf8(ssh_get_error(ssh));
            if (channel) ssh_channel_free(channel);
            if (asked.stop()) return (ssh_free(ssh), stopped());
            return failFree(NoAnswer, QStringLiteral("%1: %2 lässt keine Verbindung zu %3 zu (%4)")
                                          .arg(ServerTexts::FailureText(NoAnswer), shown,
                                               LineTexts::HostText(nextHost, nextPort), why));
        }
        asked.answered();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            ssh_channel_free(channel);
            return failFree(OpenFailed, QStringLiteral("%1: keine Verbindung zu %2, zu viele offene Dateien")
                                            .arg(ServerTexts::FailureText(OpenFailed), shown));
        }
        auto heard = std::make_shared<std::atomic<qint64>>(NowMs());
        std::thread(Relay, ssh, channel, pair[0], heard, before).detach();
        before = heard;
        socket = FileDescriptor(pair[1]);
    }
    asked.dialling(-1);
    through.socket = std::move(socket);
    through.heardMs = before;
    return through;
}

}  // namespace LineJump
