#include "remote/LineDial.h"

#include <fcntl.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstring>

#include <QDir>
#include <QStringList>

#include "FileDescriptor.h"
#include "remote/HostKeys.h"
#include "remote/KeyFile.h"
#include "remote/LineJump.h"
#include "remote/LineLogin.h"
#include "remote/LineShared.h"
#include "remote/LineTexts.h"
#include "remote/SecretWipe.h"
#include "remote/TcpDial.h"

namespace Z = ZarnikDataServer;
using ResultCodes::Failure;
using namespace sftpline;

void DialOnLine(const std::shared_ptr<RemoteLine::Shared>& shared, quint64 serial, const QString& login,
                QByteArray& secret, const RemoteLine::Done& done) {
    SftpSession& session = shared->session;
    const RemoteLine::Settings& settings = shared->settings;
    const QString host = session.hostText();
    const int boundSeconds = settings.answerBoundMs / 1000;
    const qint32 aborted = Failure(Z::Failure::Aborted);
    FileDescriptor socket;  // closed unless the connection is made
    const auto finish = [&](qint32 code, const QString& text) {
        SecretWipe::Wipe(secret);
        if (code != 0) {
            shared->setSocket(-1);
            session.close();
            socket.reset();
        } else {
            socket.release();  // the session's from now on
        }
        shared->deliver(serial, [done, code, text] { done(code, text); });
    };
    shared->boundMs = settings.answerBoundMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.answerBoundMs);
    const auto stop = [&] { return shared->cancelled(serial); };
    const QByteArray hostName = settings.host.toUtf8();
    const unsigned int portNumber = static_cast<unsigned int>(settings.port);
    const QByteArray loginName = login.toUtf8();
    const QString sshDir = QDir::homePath() + QStringLiteral("/.ssh");
    const QString knownHosts = sshDir + QStringLiteral("/known_hosts");
    const QString globalKnownHosts = QStringLiteral("/etc/ssh/ssh_known_hosts");

    // A machine shows one of its host keys per connection. A pin that does not
    // say its type is compared with the key shown first, then with each other
    // type asked for on a connection of its own.
    const HostKeys::Pin pin = HostKeys::ParsePin(settings.hostKey);
    QStringList types;  // an empty entry: the key the machine shows by itself
    if (settings.hostKey.isEmpty() || pin.type.isEmpty()) types << QString();
    if (!settings.hostKey.isEmpty()) types << (pin.type.isEmpty() ? HostKeys::Types() : QStringList{pin.type});
    QStringList shownTypes, shownKeys;  // of the keys that did not match the pin
    long librarySeconds = 1;            // the library's bound of each blocking call: the time left at the start
    bool trusted = false;
    for (const QString& type : std::as_const(types)) {
        if (trusted) break;
        if (shownTypes.contains(type)) continue;
        // The connection of an earlier try goes.
        shared->setSocket(-1);
        session.close();
        socket.reset();
        if (!settings.jumps.empty()) {
            // Through the jump hosts; their relays end with the socket handed over here.
            LineJump::Asked way;
            way.hops = settings.jumps;
            way.host = settings.host;
            way.port = settings.port;
            way.sshDir = sshDir;
            way.knownHosts = {knownHosts, globalKnownHosts};
            way.deadline = deadline;
            way.boundSeconds = boundSeconds;
            way.stop = stop;
            way.answered = [shared] { shared->answered(); };
            way.dialling = [shared](int fd) { shared->setSocket(fd); };
            LineJump::Through through = LineJump::Open(way);
            if (through.stopped) return finish(aborted, QString());
            if (!through.socket) return finish(through.code, through.text);
            socket = std::move(through.socket);
            shared->setHeardThrough(through.heardMs);
        } else {
            TcpDial::Dialled tcp = TcpDial::Connect(hostName, settings.port, deadline, stop);
            if (tcp.trouble == TcpDial::Dialled::Trouble::Stopped) return finish(aborted, QString());
            if (tcp.trouble == TcpDial::Dialled::Trouble::Other && (tcp.error == EMFILE || tcp.error == ENFILE))
                return finish(OpenFailed, QStringLiteral("%1: keine Verbindung zu %2, zu viele offene Dateien")
                                              .arg(ServerTexts::FailureText(OpenFailed), host));
            if (!tcp.socket)
                return finish(NoAnswer, LineTexts::NotDialled(settings.host, settings.port, tcp, boundSeconds));
            socket = std::move(tcp.socket);
        }
        shared->answered();
        // What the machine says first tells an SSH server from another; it stays for the library to read.
        const TcpDial::Greeting greeting = TcpDial::AwaitGreeting(socket.get(), deadline, stop);
        if (greeting.kind == TcpDial::Greeting::Kind::Stopped) return finish(aborted, QString());
        if (greeting.kind != TcpDial::Greeting::Kind::Said)
            return finish(NoAnswer, LineTexts::NoHandshake(host, greeting, boundSeconds, QString()));

        session.ssh = ssh_new();
        ssh_session ssh = session.ssh;
        const QByteArray sshDirName = QFile::encodeName(sshDir);
        const QByteArray knownHostsName = QFile::encodeName(knownHosts);
        librarySeconds = std::max<long>(
            1, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count() + 999) / 1000);
        const int no = 0;
        // The session owns the socket from here: it closes it, also after a failure.
        const int fd = socket.release();
        session.socket = fd;
        session.socketHandedOver = true;
        ssh_options_set(ssh, SSH_OPTIONS_HOST, hostName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &portNumber);
        ssh_options_set(ssh, SSH_OPTIONS_USER, loginName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(ssh, SSH_OPTIONS_SSH_DIR, sshDirName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, knownHostsName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &librarySeconds);
        if (!type.isEmpty()) ssh_options_set(ssh, SSH_OPTIONS_HOSTKEYS, HostKeys::Algorithms(type).constData());
        ssh_options_set(ssh, SSH_OPTIONS_FD, &fd);
        ssh_set_callbacks(ssh, KeyFile::RefusingCallbacks());
        shared->setSocket(fd);
        if (ssh_connect(ssh) != SSH_OK) {
            if (stop()) return finish(aborted, QString());
            const QString why = QString::fromUtf8(ssh_get_error(ssh));
            // The machine has no key of this type: the library says so, or the machine
            // (having shaken hands before on this dial) closes rather than say it.
            if (!type.isEmpty() && (why.contains(QLatin1String("server host key algo")) || !shownTypes.isEmpty())) {
                if (!pin.type.isEmpty())
                    return finish(AccessDenied, LineTexts::NoKeyOfType(host, type, pin.fingerprint));
                continue;
            }
            return finish(NoAnswer, LineTexts::NoHandshake(host, greeting, boundSeconds, why));
        }
        shared->answered();

        // The host key: never one that known_hosts revokes; else HostKey= of the
        // station, else the user's known_hosts. Never learnt here.
        ssh_key shownKey = nullptr;
        if (ssh_get_server_publickey(ssh, &shownKey) != SSH_OK || !shownKey)
            return finish(AccessDenied, LineTexts::NoKeyShown(host));
        const KeyFile::Key key(shownKey);
        const QString keyType = HostKeys::TypeName(key.get());
        const QString fingerprint = HostKeys::Fingerprint(key.get());
        if (fingerprint.isEmpty()) return finish(AccessDenied, LineTexts::NoKeyShown(host));
        for (const QString& file : {knownHosts, globalKnownHosts})
            if (!HostKeys::Readable(file)) return finish(AccessDenied, LineTexts::KnownHostsUnreadable(host, file));
        if (HostKeys::Revoked({knownHosts, globalKnownHosts}, key.get()))
            return finish(AccessDenied, LineTexts::RevokedKey(host, keyType, fingerprint));
        if (!settings.hostKey.isEmpty()) {
            trusted = fingerprint == pin.fingerprint;
            shownTypes << keyType;
            shownKeys << keyType + QLatin1Char(' ') + fingerprint;
            continue;
        }
        switch (HostKeys::Lookup({knownHosts, globalKnownHosts}, settings.host, settings.port, key.get())) {
            case HostKeys::Known::Yes:
                trusted = true;
                break;
            case HostKeys::Known::OtherKey:
                return finish(AccessDenied, LineTexts::ChangedKey(host, keyType, fingerprint));
            case HostKeys::Known::No:
                if (settings.startAtHome)
                    return finish(AccessDenied, LineTexts::UnknownKeyByName(host, settings.dialAs, keyType, fingerprint));
                return finish(AccessDenied,
                              LineTexts::UnknownKey(host, settings.host, settings.port, keyType, fingerprint));
        }
    }
    if (!trusted) {
        if (shownKeys.isEmpty() && !pin.type.isEmpty())
            return finish(AccessDenied, LineTexts::NoKeyOfType(host, pin.type, pin.fingerprint));
        return finish(AccessDenied,
                      LineTexts::PinMismatch(host, shownKeys.join(QStringLiteral(", ")), pin.fingerprint));
    }
    if (stop()) return finish(aborted, QString());
    ssh_session ssh = session.ssh;

    // A step that waits in vain is ended by the line's watch, which breaks the
    // line once the machine has said nothing for the dial's bound (RemoteLine),
    // or by the library's own bound of a call (`librarySeconds`).
    const auto silentTooLong = [&] { return NowMs() - shared->lastAnswerMs.load() >= shared->boundMs.load(); };

    LineLogin::Asked asked;
    asked.ssh = ssh;
    asked.identityFile = settings.identityFile;
    asked.sshDir = sshDir;
    asked.deadline = deadline;
    asked.boundSeconds = boundSeconds;
    asked.stop = stop;
    asked.answered = [shared] { shared->answered(); };
    const LineLogin::Tried tried = LineLogin::LogIn(asked, secret);
    SecretWipe::Wipe(secret);
    if (stop()) return finish(aborted, QString());
    if (tried.auth != SSH_AUTH_SUCCESS) {
        const bool connected = ssh_is_connected(ssh);
        if (tried.auth == SSH_AUTH_AGAIN || (!connected && silentTooLong()))
            return finish(NoAnswer, LineTexts::LoginStalled(host, boundSeconds));
        if (!connected) return finish(NoAnswer, LineTexts::LoginBroken(host, QString::fromUtf8(ssh_get_error(ssh))));
        return finish(LoginFailed, LineTexts::LoginRefused(host, login, tried.methods, tried.notes));
    }
    const qint64 sftpStarted = NowMs();
    shared->answered();
    QString why;
    // The library's bound, for the channel and for the server's first answer together.
    if (!session.openClient(int(std::max<qint64>(1, librarySeconds * 1000 - (NowMs() - sftpStarted))), &why)) {
        if (stop()) return finish(aborted, QString());
        // A refusal comes at once; a channel that does not open, or an SFTP server
        // that does not answer, is given up only after the library's bound.
        const bool connected = ssh_is_connected(ssh);
        if (connected ? NowMs() - sftpStarted >= librarySeconds * 1000 : silentTooLong())
            return finish(NoAnswer, LineTexts::SftpStalled(host, boundSeconds));
        if (!connected) return finish(NoAnswer, LineTexts::SftpBroken(host, QString::fromUtf8(ssh_get_error(ssh))));
        return finish(NoAnswer, LineTexts::NoSftp(host, why));
    }
    QStringList missing;
    for (const auto& [letter, folder] : settings.drives) {
        QString remote = folder;
        if (remote == QLatin1String("~")) remote = QStringLiteral(".");
        else if (remote.startsWith(QLatin1String("~/"))) remote = remote.mid(2);
        const SftpClient::Answer canonical = session.call(
            [&](SftpClient::Callback done) { session.client->realpath(remote.toUtf8(), std::move(done)); });
        if (!canonical.ok() || canonical.names.empty()) {
            const Outcome failed = session.failure(canonical, NotFound, QString());
            if (failed.lost) return finish(NoAnswer, failed.text);
            // A drive whose folder is not there is not reachable; each request on it says why.
            session.missing[letter] = LineTexts::MissingDrive(letter, folder, host);
            missing << session.missing[letter];
            continue;
        }
        session.roots[letter] = canonical.names.front().name;
    }
    if (settings.startAtHome) {
        // Where the login starts, as sftp does.
        const SftpClient::Answer home = session.call(
            [&](SftpClient::Callback done) { session.client->realpath(QByteArrayLiteral("."), std::move(done)); });
        if (home.lost) return finish(NoAnswer, session.failure(home, NotFound, QString()).text);
        if (home.ok() && !home.names.empty()) shared->home = home.names.front().name;
    }
    shared->boundMs = RemoteLine::SilenceMs;
    if (stop()) return finish(aborted, QString());
    // Connected; the text is for the journal: what the login passed over first, as the journal cuts long lines.
    finish(0, (tried.notes + missing).join(QStringLiteral("; ")));
}
