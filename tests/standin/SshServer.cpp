/*
 * Sets up and controls a private sshd for tests. start makes the client, stranger and host keys
 * with ssh-keygen, authorises the client key, writes sshd_config into the temporary folder with
 * configure() overrides merged in, then runs sshd in the foreground and waits until its port
 * accepts a connection. freeze, thaw, stop and killSftpServers signal sshd and every process below
 * it, found through /proc. writeStation writes an ini file that points at this server.
 */
#include "SshServer.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QStandardPaths>
#include <QTest>

#include "HangGuard.h"

namespace standin_test {

namespace {

constexpr char Sshd[] = "/usr/sbin/sshd";

QString KeyGenProgram() { return QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")); }

// Waits up to kHangGuardMs; a timeout or a nonzero exit code fills `error` with the command line
// and its stderr, and `output` is set only on success.
bool Run(const QString& program, const QStringList& arguments, QString* output, QString* error) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(test_support::kHangGuardMs) || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return true;
}

// Binds to port 0 on loopback so the kernel picks a port, reads it back and closes the socket; 0
// if bind or getsockname fails.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True once a TCP connect to the loopback port succeeds, which start uses as its readiness probe.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// `root` and every process below it, from /proc.
QList<pid_t> Descendants(pid_t root) {
    // Maps each parent pid to its child pids.
    QMap<pid_t, QList<pid_t>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The command name in parentheses may contain spaces or ')', so parsing starts after the
        // last ')': in "123 (sshd) S 1 ..." the text after ") " splits into "S", "1", ..., and
        // fields[1] is the parent pid.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1) children[fields[1].toInt()] << pid;
    }
    QList<pid_t> all{root};
    // `all` grows while it is walked, so an index loop visits each newly found child in turn; the
    // root comes first.
    for (qsizetype i = 0; i < all.size(); ++i) all << children.value(all[i]);
    return all;
}

}  // namespace

QString SshServer::MissingTools() {
    // sshd is looked for only at its fixed path, while ssh-keygen is searched on PATH.
    if (!QFileInfo(QString::fromLatin1(Sshd)).isExecutable()) return QStringLiteral("no /usr/sbin/sshd (openssh-server)");
    if (KeyGenProgram().isEmpty()) return QStringLiteral("no ssh-keygen (openssh-client)");
    return QString();
}

QString SshServer::Login() {
    // The effective user's name, falling back to USER when there is no passwd entry.
    if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

bool SshServer::KeyGen(const QStringList& arguments, QString* error, QString* output) {
    return Run(KeyGenProgram(), arguments, output, error);
}

QString SshServer::hostKeyFile(const QString& type) const {
    // The ed25519 key is named host_key and any other type host_key_<type>.
    return dir_.path() + (type == QLatin1String("ed25519") ? QStringLiteral("/host_key") : QStringLiteral("/host_key_") + type);
}

bool SshServer::authorise(const QString& publicKeyFile) const {
    QFile key(publicKeyFile);
    QFile authorised(dir_.path() + QStringLiteral("/authorized_keys"));
    // Appends the key to authorized_keys; it fails if either file cannot be opened or the key file
    // is empty.
    return key.open(QIODevice::ReadOnly) && authorised.open(QIODevice::Append) && authorised.write(key.readAll()) > 0;
}

bool SshServer::start(QString* error, const QStringList& hostKeyTypes) {
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString d = dir_.path();
    // Two ed25519 keys with an empty passphrase: client_key is authorised below, stranger_key
    // never is.
    for (const QString& key : {QStringLiteral("client_key"), QStringLiteral("stranger_key")})
        if (!KeyGen({QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                     QStringLiteral("-f"), d + QLatin1Char('/') + key},
                    error))
            return false;
    QString hostKeyLines;
    for (const QString& type : hostKeyTypes) {
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                              QStringLiteral("-f"), hostKeyFile(type)};
        if (type == QLatin1String("rsa")) arguments << QStringLiteral("-b") << QStringLiteral("2048");
        QString listed;
        // `-lf` prints "bits fingerprint comment (TYPE)"; the trimmed line is kept whole, and its
        // second space-separated field, such as SHA256:abc from "256 SHA256:abc u@h (ED25519)",
        // becomes the fingerprint.
        if (!KeyGen(arguments, error) || !KeyGen({QStringLiteral("-lf"), hostKeyFile(type) + QStringLiteral(".pub")}, error, &listed))
            return false;
        keyLines_[type] = listed.trimmed();
        fingerprints_[type] = listed.section(QLatin1Char(' '), 1, 1);
        hostKeyLines += QStringLiteral("HostKey %1\n").arg(hostKeyFile(type));
    }
    if (!authorise(clientKey() + QStringLiteral(".pub"))) {
        *error = QStringLiteral("cannot write authorized_keys");
        return false;
    }
    // sshd's privilege separation wants this folder when it runs as root.
    if (::geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));
    port_ = FreePort();
    QFile config(d + QStringLiteral("/sshd_config"));
    if (!config.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    QList<QPair<QString, QString>> lines{{QStringLiteral("Port"), QString::number(port_)},
                                         {QStringLiteral("ListenAddress"), QStringLiteral("127.0.0.1")},
                                         {QStringLiteral("PidFile"), d + QStringLiteral("/sshd.pid")},
                                         {QStringLiteral("AuthorizedKeysFile"), d + QStringLiteral("/authorized_keys")},
                                         {QStringLiteral("UsePAM"), QStringLiteral("no")},
                                         {QStringLiteral("StrictModes"), QStringLiteral("no")},
                                         {QStringLiteral("PasswordAuthentication"), QStringLiteral("no")},
                                         {QStringLiteral("KbdInteractiveAuthentication"), QStringLiteral("no")},
                                         {QStringLiteral("PermitRootLogin"), QStringLiteral("prohibit-password")},
                                         {QStringLiteral("Subsystem"), QStringLiteral("sftp internal-sftp")},
                                         {QStringLiteral("LogLevel"), QStringLiteral("FATAL")},
                                         {QStringLiteral("MaxStartups"), QStringLiteral("50")}};
    // Keywords set through configure() that have no default are appended with an empty default, so
    // their override is still written.
    for (const QString& keyword : config_.keys())
        if (std::none_of(lines.begin(), lines.end(), [&](const auto& line) { return line.first == keyword; }))
            lines.append({keyword, QString()});
    // HostKey lines come first and cannot be overridden.
    QString text = hostKeyLines;
    for (const auto& [keyword, value] : lines) {
        // An override replaces the default, and an empty value from either source leaves the
        // keyword out.
        const QString given = config_.value(keyword, value);
        if (!given.isEmpty()) text += keyword + QLatin1Char(' ') + given + QLatin1Char('\n');
    }
    config.write(text.toUtf8());
    config.close();
    // -D keeps sshd in the foreground, so sshd_ is the daemon itself, and -e sends its log to
    // stderr, which is passed through to the test's own stderr.
    sshd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sshd_.start(QString::fromLatin1(Sshd), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                            config.fileName()});
    if (!sshd_.waitForStarted(test_support::kHangGuardMs)) {
        *error = QStringLiteral("sshd does not start: ") + sshd_.errorString();
        return false;
    }
    // Waits until the port accepts or sshd has exited, then checks sshd is still running, so an
    // early exit counts as an error.
    if (!QTest::qWaitFor([&] { return sshd_.state() != QProcess::Running || Accepts(port_); }, test_support::kHangGuardMs) ||
        sshd_.state() != QProcess::Running) {
        *error = QStringLiteral("sshd does not accept connections on port %1").arg(port_);
        return false;
    }
    return true;
}

void SshServer::signalAll(int signal) {
    if (sshd_.state() == QProcess::NotRunning) return;
    // Descendants includes sshd itself, so it gets the signal as well.
    for (const pid_t pid : Descendants(static_cast<pid_t>(sshd_.processId()))) ::kill(pid, signal);
}

int SshServer::killSftpServers() {
    if (sshd_.state() == QProcess::NotRunning) return 0;
    int killed = 0;
    for (const pid_t pid : Descendants(static_cast<pid_t>(sshd_.processId()))) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A session's SFTP process is recognised by "@internal-sftp" in its command line; it is
        // counted only when kill succeeds.
        if (command.open(QIODevice::ReadOnly) && command.readAll().contains("@internal-sftp") && ::kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

void SshServer::freeze() { signalAll(SIGSTOP); }
void SshServer::thaw() { signalAll(SIGCONT); }

void SshServer::stop() {
    signalAll(SIGKILL);
    // Waits up to 10 s for sshd to finish; if sshd is not running, signalAll sends nothing.
    sshd_.waitForFinished(10000);
}

bool SshServer::writeStation(const QString& stationFolder, const QString& number, const QString& driveC,
                             const QString& extraLines) const {
    QDir().mkpath(stationFolder);
    QFile ini(stationFolder + QStringLiteral("/station.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    // The multi-argument arg fills %3, %4 and %5 with the login, drive C and `extraLines`;
    // `extraLines` is appended as it is after the C line.
    ini.write(QStringLiteral("Number=%1\nName=Testmaschine\nHost=127.0.0.1\nPort=%2\nUser=%3\nC=%4\n%5")
                  .arg(number)
                  .arg(port_)
                  .arg(Login(), driveC, extraLines)
                  .toUtf8());
    return true;
}

}  // namespace standin_test
