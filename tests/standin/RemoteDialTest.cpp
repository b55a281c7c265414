// Dialling a station that is a real machine: the keys people have (never a
// prompt, never a hang), host keys of any type, revoked keys, and texts that
// name the machine and the cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

namespace {

const QString Number = QStringLiteral("0815-2000");
const QString Passphrase = QStringLiteral("geheim-4711");
const int AccessDenied = 0x40020;
const int LoginFailed = 0x40023;
const int NoAnswer = 0x40064;
const int PeerInvalid = 0x40069;
const int PathInaccessible = 0x4006C;
// Hang guard of a dial: key generation and a handshake under a sanitizer on a busy machine.
constexpr int DialGuardMs = 180000;

// A TCP port on 127.0.0.1 that the test holds. `Silent` takes connections (the
// kernel does, into its backlog) and never says a word; `Chatty` answers each
// with a line that is no SSH banner and hangs up (`ChattyNul`: one with a NUL
// byte in it); `Closed` refuses them.
class Peer {
public:
    enum class Kind { Silent, Chatty, ChattyNul, Closed };
    explicit Peer(Kind kind) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (kind == Kind::Closed) {
            ::close(fd_);  // nobody listens there now
            fd_ = -1;
            return;
        }
        ::listen(fd_, 16);
        if (kind == Kind::Chatty || kind == Kind::ChattyNul)
            answering_ = std::thread([fd = fd_, reply = Reply(kind)] {
                for (;;) {
                    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (peer < 0) return;  // shut down
                    (void)!::write(peer, reply.constData(), size_t(reply.size()));
                    ::close(peer);
                }
            });
    }
    ~Peer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (answering_.joinable()) answering_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int socket() const { return fd_; }

private:
    static QByteArray Reply(Kind kind) {
        static const char nul[] = "\x00\x01HELLO\x00 there\r\n";
        if (kind == Kind::ChattyNul) return QByteArray(nul, sizeof nul - 1);
        return "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread answering_;
};

// An ssh-agent of the test's own, on a socket in `folder`.
class Agent {
public:
    ~Agent() {
        agent_.kill();
        agent_.waitForFinished(10000);
    }
    bool start(const QString& folder) {
        socket_ = folder + QStringLiteral("/agent.sock");
        agent_.setProcessChannelMode(QProcess::ForwardedChannels);
        agent_.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket_});
        return agent_.waitForStarted(10000) && QTest::qWaitFor([&] { return QFileInfo::exists(socket_); }, 60000);
    }
    // Adds the key, its passphrase given by an askpass program as ssh-add asks no terminal here.
    bool add(const QString& key, const QString& passphrase, const QString& folder) {
        const QString askpass = folder + QStringLiteral("/askpass.sh");
        if (!Write(askpass, QStringLiteral("#!/bin/sh\necho '%1'\n").arg(passphrase).toUtf8()) ||
            !QFile::setPermissions(askpass, QFile::ReadOwner | QFile::ExeOwner))
            return false;
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket_);
        environment.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        add.setProcessEnvironment(environment);
        add.setStandardInputFile(QProcess::nullDevice());
        add.start(QStringLiteral("ssh-add"), {key});
        return add.waitForFinished(60000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
    }
    QString socket() const { return socket_; }

private:
    QProcess agent_;
    QString socket_;
};

class RemoteDialTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = SshServer::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(temp.isValid());
        root = temp.path() + QStringLiteral("/maschine");
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        home = temp.path() + QStringLiteral("/home");
        for (const QString& folder : {root, phoneBook, home + QStringLiteral("/.ssh")})
            ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(Write(root + QStringLiteral("/AUTOEXEC.BAT"), "@ECHO OFF\r\n"));
    }

    void TearDown() override {
        // The server's stderr went to a file: what it holds (a sanitizer's report) is shown here.
        if (const QString errors = serverErrors(); !errors.isEmpty()) std::cerr << "Server stderr:\n" << qPrintable(errors);
    }

    void startSshd(const QStringList& hostKeyTypes = {QStringLiteral("ed25519")}) {
        QString error;
        ASSERT_TRUE(sshd.start(&error, hostKeyTypes)) << qPrintable(error);
    }
    void writeStation(const QString& extra, const QString& driveC = QString()) {
        ASSERT_TRUE(sshd.writeStation(phoneBook + QStringLiteral("/maschine"), Number,
                                      driveC.isEmpty() ? root : driveC, extra));
    }
    // A station.ini of the test's own, for hosts other than the sshd.
    void writeStationLines(const QString& lines) {
        ASSERT_TRUE(QDir().mkpath(phoneBook + QStringLiteral("/anders")));
        ASSERT_TRUE(Write(phoneBook + QStringLiteral("/anders/station.ini"),
                          (QStringLiteral("Number=%1\nName=Testmaschine\n").arg(Number) + lines).toUtf8()));
    }

    // The server on the test's phone book and HOME, in a session of its own
    // (no terminal: a question for a passphrase would go to its stderr and
    // wait on its stdin), its stderr kept; and one object.
    bool serve(const QString& agentSocket = QString(), bool instant = true) {
        server.process.setChildProcessModifier([] { ::setsid(); });
        server.errorFile = temp.path() + QStringLiteral("/server.err");
        QStringList environment{QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook, QStringLiteral("HOME=") + home,
                                QStringLiteral("SSH_AUTH_SOCK=") + agentSocket};
        if (instant) environment << QStringLiteral("ZARNIK_SERVER_INSTANT=1");
        if (!server.startServing({QStringLiteral("--activated")}, environment)) return false;
        return session.create();
    }
    std::optional<ReceivedMessage> dial() {
        if (session.request(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)}) != 0)
            return std::nullopt;
        return session.nextCompletion(DialGuardMs);
    }
    QString serverErrors() const { return QString::fromLocal8Bit(Contents(temp.path() + QStringLiteral("/server.err"))); }
    QString pinLines(const QString& identity) const {
        return QStringLiteral("IdentityFile=%1\nHostKey=%2\n").arg(identity, sshd.hostFingerprint());
    }

    QTemporaryDir temp;
    SshServer sshd;
    QString root, phoneBook, home;
    ServerProcess server;
    ServerSession session;
};

// ---- The keys people have ----

enum class Where { IdentityFile, DefaultName };

struct KeyCase {
    std::string name;
    QString type;    // ssh-keygen -t
    QString format;  // ssh-keygen -m: OpenSSH's own, PEM, PKCS8
    bool passphrase;
    Where where;
    bool inAgent;
};

void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.name; }

// The first line ssh-keygen writes for the key: the table holds what it says it holds.
QString Header(const KeyCase& key) {
    if (key.format == QLatin1String("OpenSSH")) return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    if (key.format == QLatin1String("PKCS8"))
        return key.passphrase ? QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----")
                              : QStringLiteral("-----BEGIN PRIVATE KEY-----");
    return key.type == QLatin1String("rsa") ? QStringLiteral("-----BEGIN RSA PRIVATE KEY-----")
                                            : QStringLiteral("-----BEGIN EC PRIVATE KEY-----");
}

std::vector<KeyCase> KeyCases() {
    std::vector<KeyCase> cases;
    const auto add = [&](const QString& type, const QString& format, bool passphrase, Where where, bool inAgent) {
        const std::string name = type.toStdString() + "_" + format.toStdString() +
                                 (passphrase ? "_Passphrase" : "_Plain") +
                                 (where == Where::IdentityFile ? "_IdentityFile" : "_DefaultName") +
                                 (inAgent ? "_InAgent" : "");
        cases.push_back({name, type, format, passphrase, where, inAgent});
    };
    // ssh-keygen writes Ed25519 keys in OpenSSH's format alone.
    for (const QString& type : {QStringLiteral("ed25519"), QStringLiteral("ecdsa"), QStringLiteral("rsa")})
        for (const QString& format : {QStringLiteral("OpenSSH"), QStringLiteral("PEM"), QStringLiteral("PKCS8")})
            if (type != QLatin1String("ed25519") || format == QLatin1String("OpenSSH"))
                for (const bool passphrase : {false, true}) add(type, format, passphrase, Where::IdentityFile, false);
    add(QStringLiteral("rsa"), QStringLiteral("PEM"), true, Where::DefaultName, false);
    add(QStringLiteral("ecdsa"), QStringLiteral("PKCS8"), true, Where::DefaultName, false);
    add(QStringLiteral("ed25519"), QStringLiteral("OpenSSH"), false, Where::DefaultName, false);
    add(QStringLiteral("rsa"), QStringLiteral("PEM"), true, Where::IdentityFile, true);
    add(QStringLiteral("ecdsa"), QStringLiteral("PKCS8"), true, Where::IdentityFile, true);
    add(QStringLiteral("ed25519"), QStringLiteral("OpenSSH"), true, Where::DefaultName, true);
    return cases;
}

class KeyTest : public RemoteDialTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, LogsInOrSaysTheKeyBelongsInTheAgentAndNeverAsks) {
    const KeyCase& key = GetParam();
    startSshd();
    const QString path = key.where == Where::IdentityFile ? temp.path() + QStringLiteral("/schluessel")
                                                          : home + QStringLiteral("/.ssh/id_") + key.type;
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), key.type, QStringLiteral("-N"),
                          key.passphrase ? Passphrase : QString(), QStringLiteral("-C"), QString(),
                          QStringLiteral("-f"), path};
    if (key.format != QLatin1String("OpenSSH")) arguments << QStringLiteral("-m") << key.format;
    if (key.type == QLatin1String("rsa")) arguments << QStringLiteral("-b") << QStringLiteral("2048");
    QString error;
    ASSERT_TRUE(SshServer::KeyGen(arguments, &error)) << qPrintable(error);
    ASSERT_TRUE(Contents(path).startsWith(Header(key).toUtf8())) << Contents(path).left(60).constData();
    ASSERT_TRUE(sshd.authorise(path + QStringLiteral(".pub")));
    // The public half is not where ssh would look: the private key alone counts.
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".pub")));

    Agent agent;
    if (key.inAgent) {
        ASSERT_TRUE(agent.start(temp.path()));
        ASSERT_TRUE(agent.add(path, Passphrase, temp.path()));
    }
    writeStation(key.where == Where::IdentityFile ? pinLines(path)
                                                  : QStringLiteral("HostKey=%1\n").arg(sshd.hostFingerprint()));
    ASSERT_TRUE(serve(agent.socket()));
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    if (key.passphrase && !key.inAgent) {
        EXPECT_EQ(dialled->lParam, LoginFailed) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("Passphrase")) && text.contains(QStringLiteral("ssh-agent")) &&
                    text.contains(QStringLiteral("ssh-add %1").arg(path)))
            << qPrintable(text);
    } else {
        EXPECT_EQ(dialled->lParam, 0) << qPrintable(text);
    }
    EXPECT_FALSE(serverErrors().contains(QStringLiteral("pass"), Qt::CaseInsensitive)) << qPrintable(serverErrors());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---- An IdentityFile= that is no key file ----

// An Ed25519 key as `openssl genpkey -algorithm ed25519` writes it (PKCS#8), of no machine.
const QByteArray Pkcs8Ed25519Key = "-----BEGIN PRIVATE KEY-----\n"
                                   "MC4CAQAwBQYDK2VwBCIEIDeGfNcNQumc/h3oTen6DWrFgoaC5az4MXYvbTDhiNs+\n"
                                   "-----END PRIVATE KEY-----\n";

struct UnusableKey {
    const char* name;
    // Puts something at `path`; `key` is a working key file.
    std::function<bool(const QString& path, const QString& key)> make;
    QString reason;
};

void PrintTo(const UnusableKey& key, std::ostream* out) { *out << key.name; }

class UnusableKeyTest : public RemoteDialTest, public ::testing::WithParamInterface<UnusableKey> {};

TEST_P(UnusableKeyTest, EndsTheDialAtOnceAndNamesTheFile) {
    startSshd();
    const QString path = temp.path() + QStringLiteral("/schluessel");
    ASSERT_TRUE(GetParam().make(path, sshd.clientKey()));
    writeStation(pinLines(path) + QStringLiteral("Timeout=600\n"));
    ASSERT_TRUE(serve());
    // Twice: an attempt leaves nothing behind that the next one would meet.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto dialled = dial();
        ASSERT_TRUE(dialled) << "Connect never ended";
        const QString text = dialled->vParam.toString();
        EXPECT_EQ(dialled->lParam, LoginFailed) << qPrintable(text);
        EXPECT_TRUE(text.contains(path) && text.contains(GetParam().reason)) << qPrintable(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Fehlerhafte Anmeldung beim Server: der Schlüssel %1 ").arg(path)))
            << qPrintable(text);
    }
    // No thread of the server waits in open() for a writer: opening the FIFO
    // for writing without waiting finds no reader.
    struct stat status {};
    if (::lstat(qPrintable(path), &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int writer = ::open(qPrintable(path), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(writer, -1);
        EXPECT_EQ(errno, ENXIO);
        if (writer >= 0) ::close(writer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    IdentityFile, UnusableKeyTest,
    ::testing::Values(
        UnusableKey{"Fifo", [](const QString& path, const QString&) { return ::mkfifo(qPrintable(path), 0600) == 0; },
                    QStringLiteral("keine gewöhnliche Datei")},
        UnusableKey{"Link",
                    [](const QString& path, const QString& key) { return QFile::link(key, path); },
                    QStringLiteral("symbolische Verknüpfung")},
        UnusableKey{"Missing", [](const QString&, const QString&) { return true; }, QStringLiteral("nicht gefunden")},
        UnusableKey{"NotAKey", [](const QString& path, const QString&) { return Write(path, "Notizen\n"); },
                    QStringLiteral("kein privater Schlüssel")},
        UnusableKey{"TooLarge",
                    [](const QString& path, const QString& key) {
                        return Write(path, Contents(key) + QByteArray(300 * 1024, '\n'));
                    },
                    QStringLiteral("Bytes")},
        // The library reads it, but cannot derive its public half: its format is named, not the machine blamed.
        UnusableKey{"Ed25519InPkcs8",
                    [](const QString& path, const QString&) { return Write(path, Pkcs8Ed25519Key); },
                    QStringLiteral("ein Ed25519-Schlüssel im Format PKCS#8 wird nicht unterstützt")}),
    [](const ::testing::TestParamInfo<UnusableKey>& info) { return std::string(info.param.name); });

// ---- HostKey= pins of each of the machine's key types ----

struct PinCase {
    const char* name;
    std::function<QString(const SshServer&)> pin;
    int code;
    std::function<QStringList(const SshServer&)> textHolds;
};

void PrintTo(const PinCase& pin, std::ostream* out) { *out << pin.name; }

class PinTest : public RemoteDialTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinTest, APinOfAnyOfTheMachinesKeysLetsItThrough) {
    startSshd({QStringLiteral("ed25519"), QStringLiteral("ecdsa"), QStringLiteral("rsa")});
    writeStation(QStringLiteral("IdentityFile=%1\nHostKey=%2\n").arg(sshd.clientKey(), GetParam().pin(sshd)));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(text);
    for (const QString& part : GetParam().textHolds(sshd)) EXPECT_TRUE(text.contains(part)) << qPrintable(part) << " not in " << qPrintable(text);
}

QString Fingerprint(const SshServer& s, const char* type) { return s.hostFingerprint(QString::fromLatin1(type)); }

INSTANTIATE_TEST_SUITE_P(
    HostKey, PinTest,
    ::testing::Values(
        PinCase{"Ed25519", [](const SshServer& s) { return Fingerprint(s, "ed25519"); }, 0,
                [](const SshServer&) { return QStringList(); }},
        PinCase{"Ecdsa", [](const SshServer& s) { return Fingerprint(s, "ecdsa"); }, 0,
                [](const SshServer&) { return QStringList(); }},
        PinCase{"Rsa", [](const SshServer& s) { return Fingerprint(s, "rsa"); }, 0,
                [](const SshServer&) { return QStringList(); }},
        // What `ssh-keyscan | ssh-keygen -lf -` prints, the whole line.
        PinCase{"RsaAsKeygenPrintsIt", [](const SshServer& s) { return s.hostKeyLine(QStringLiteral("rsa")); }, 0,
                [](const SshServer&) { return QStringList(); }},
        PinCase{"NoneOfItsKeys", [](const SshServer&) { return QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); },
                AccessDenied,
                [](const SshServer& s) {
                    return QStringList{QStringLiteral("Keiner der Schlüssel der Gegenstelle 127.0.0.1:%1").arg(s.port()),
                                       Fingerprint(s, "ed25519"), Fingerprint(s, "ecdsa"), Fingerprint(s, "rsa")};
                }}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

// ---- known_hosts: a revoked key is never accepted ----

struct RevokedCase {
    const char* name;
    bool pinned;  // HostKey= names the key as well
};

void PrintTo(const RevokedCase& revoked, std::ostream* out) { *out << revoked.name; }

class RevokedKeyTest : public RemoteDialTest, public ::testing::WithParamInterface<RevokedCase> {};

TEST_P(RevokedKeyTest, IsRefusedWhateverElseKnowsIt) {
    startSshd();
    const QByteArray hostKey = Contents(sshd.hostKeyFile(QStringLiteral("ed25519")) + QStringLiteral(".pub")).trimmed();
    const QByteArray hostPattern = QStringLiteral("[127.0.0.1]:%1").arg(sshd.port()).toUtf8();
    ASSERT_TRUE(Write(home + QStringLiteral("/.ssh/known_hosts"),
                      hostPattern + ' ' + hostKey + '\n' + "@revoked * " + hostKey + '\n'));
    writeStation(QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()) +
                 (GetParam().pinned ? QStringLiteral("HostKey=%1\n").arg(sshd.hostFingerprint()) : QString()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, AccessDenied) << qPrintable(text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Der Schlüssel der Gegenstelle 127.0.0.1:%1").arg(sshd.port())) &&
                text.contains(QStringLiteral("widerrufen")) && text.contains(sshd.hostFingerprint()))
        << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(KnownHosts, RevokedKeyTest,
                         ::testing::Values(RevokedCase{"KnownByAPlainLine", false}, RevokedCase{"AndPinned", true}),
                         [](const ::testing::TestParamInfo<RevokedCase>& info) { return std::string(info.param.name); });

// ---- known_hosts as OpenSSH reads it ----

struct KnownHostsCase {
    const char* name;
    // The lines of ~/.ssh/known_hosts; `host`: "[127.0.0.1]:port", `key`: "type base64" of the machine's key,
    // `other`: of a key that is not the machine's.
    std::function<QByteArray(const QByteArray& host, int port, const QByteArray& key, const QByteArray& other)> lines;
    int code;
    QString textHolds;
    bool hashed = false;  // the names hashed by `ssh-keygen -H` afterwards
};

void PrintTo(const KnownHostsCase& known, std::ostream* out) { *out << known.name; }

// "type base64" of a public key file's line.
QByteArray TypeAndKey(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    return fields.size() >= 2 ? fields[0] + ' ' + fields[1] : line;
}

class KnownHostsTest : public RemoteDialTest, public ::testing::WithParamInterface<KnownHostsCase> {};

TEST_P(KnownHostsTest, MatchesTheHostAsOpenSshDoes) {
    startSshd();
    const QByteArray hostKey = Contents(sshd.hostKeyFile(QStringLiteral("ed25519")) + QStringLiteral(".pub")).trimmed();
    const QByteArray otherKey = Contents(sshd.strangerKey() + QStringLiteral(".pub")).trimmed();
    const QByteArray host = QStringLiteral("[127.0.0.1]:%1").arg(sshd.port()).toUtf8();
    const QString knownHosts = home + QStringLiteral("/.ssh/known_hosts");
    ASSERT_TRUE(Write(knownHosts, GetParam().lines(host, sshd.port(), TypeAndKey(hostKey), TypeAndKey(otherKey))));
    QString error;
    if (GetParam().hashed) {
        ASSERT_TRUE(SshServer::KeyGen({QStringLiteral("-H"), QStringLiteral("-f"), knownHosts}, &error)) << qPrintable(error);
        ASSERT_TRUE(Contents(knownHosts).startsWith("|1|")) << Contents(knownHosts).constData();
    }
    writeStation(QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(text);
    EXPECT_TRUE(text.contains(GetParam().textHolds)) << qPrintable(text);
}

const QString Unknown = QStringLiteral("ist unbekannt");

INSTANTIATE_TEST_SUITE_P(
    KnownHosts, KnownHostsTest,
    ::testing::Values(
        KnownHostsCase{"ItsOwnLine", [](auto host, int, auto key, auto) { return host + ' ' + key + '\n'; }, 0, QString()},
        KnownHostsCase{"Wildcards",
                       [](auto, int port, auto key, auto) {
                           return QStringLiteral("[127.0.0.?]:%1,[*.example.net]:%1 ").arg(port).toUtf8() + key + '\n';
                       },
                       0, QString()},
        KnownHostsCase{"Hashed", [](auto host, int, auto key, auto) { return host + ' ' + key + '\n'; }, 0,
                       QString(), true},
        // A negated pattern that matches keeps its line from matching, wherever it stands.
        KnownHostsCase{"NegatedBeforeAWildcard",
                       [](auto, int port, auto key, auto) {
                           return QStringLiteral("![127.0.0.1]:%1,[*]:%1 ").arg(port).toUtf8() + key + '\n';
                       },
                       AccessDenied, Unknown},
        KnownHostsCase{"NegatedAfterAWildcard",
                       [](auto, int port, auto key, auto) {
                           return QStringLiteral("[*]:%1,![127.0.0.?]:%1 ").arg(port).toUtf8() + key + '\n';
                       },
                       AccessDenied, Unknown},
        KnownHostsCase{"NegatedOtherHost",
                       [](auto, int port, auto key, auto) {
                           return QStringLiteral("![10.0.0.1]:%1,[*]:%1 ").arg(port).toUtf8() + key + '\n';
                       },
                       0, QString()},
        // The negation holds for its own line only.
        KnownHostsCase{"NegatedAndKnownByAnotherLine",
                       [](auto host, int port, auto key, auto) {
                           return QStringLiteral("![127.0.0.1]:%1,[*]:%1 ").arg(port).toUtf8() + key + '\n' + host +
                                  ' ' + key + '\n';
                       },
                       0, QString()},
        KnownHostsCase{"AnotherPort", [](auto, int, auto key, auto) { return "[127.0.0.1]:1 " + key + '\n'; },
                       AccessDenied, Unknown},
        KnownHostsCase{"AnotherKey",
                       [](auto host, int, auto, auto other) { return "# ein Kommentar\n" + host + ' ' + other + '\n'; },
                       AccessDenied, QStringLiteral("hat sich geändert")}),
    [](const ::testing::TestParamInfo<KnownHostsCase>& info) { return std::string(info.param.name); });

// ---- The login: what the machine offers, and one that stops answering ----

struct LoginCase {
    const char* name;
    QMap<QString, QString> sshdConfig;  // in place of the fixture's own; "LOGIN": the test's login
    bool authorised;                    // the station's key is one the machine lets in
    QString password;                   // Param3
    int code;
    QStringList textHolds;
    QStringList textLacks;
};

void PrintTo(const LoginCase& login, std::ostream* out) { *out << login.name; }

class LoginTest : public RemoteDialTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, SaysWhatTheMachineDid) {
    for (auto it = GetParam().sshdConfig.begin(); it != GetParam().sshdConfig.end(); ++it)
        sshd.configure(it.key(), it.value() == QLatin1String("LOGIN") ? SshServer::Login() : it.value());
    startSshd();
    writeStation(pinLines(GetParam().authorised ? sshd.clientKey() : sshd.strangerKey()) + QStringLiteral("Timeout=3\n"));
    ASSERT_TRUE(serve());
    const auto dialled = session.run(QStringLiteral("Connect"),
                                     {Number, QString(), GetParam().password, Short(Z::Mode::Option0Set)});
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(text);
    for (const QString& part : GetParam().textHolds) EXPECT_TRUE(text.contains(part)) << qPrintable(part) << " not in " << qPrintable(text);
    for (const QString& part : GetParam().textLacks) EXPECT_FALSE(text.contains(part)) << qPrintable(part) << " in " << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, LoginTest,
    ::testing::Values(
        LoginCase{"TakesKeysAlone", {}, false, QString(), LoginFailed,
                  {QStringLiteral("hat die Anmeldung als „%1“ abgelehnt (Anmeldeverfahren: publickey)").arg(SshServer::Login()),
                   QStringLiteral("ein Kennwort nimmt die Gegenstelle nicht an")},
                  {}},
        // A password goes only where a method takes it.
        LoginCase{"TakesKeysAloneAndIsGivenAPassword", {}, false, QStringLiteral("Kennwort-4711"), LoginFailed,
                  {QStringLiteral("das Kennwort (Param3) wurde nicht gesendet, die Gegenstelle nimmt keins an; die "
                                  "Gegenstelle")},
                  {}},
        LoginCase{"TakesPasswords", {{QStringLiteral("PasswordAuthentication"), QStringLiteral("yes")}}, false,
                  QStringLiteral("Kennwort-4711"), LoginFailed,
                  {QStringLiteral("(Anmeldeverfahren: publickey,password)"), QStringLiteral("das Kennwort (Param3)")},
                  {}},
        // The password answers PAM's question; this one it does not let in.
        LoginCase{"TakesKeyboardInteractive",
                  {{QStringLiteral("UsePAM"), QStringLiteral("yes")},
                   {QStringLiteral("KbdInteractiveAuthentication"), QStringLiteral("yes")}},
                  false, QStringLiteral("Kennwort-4711"), LoginFailed,
                  {QStringLiteral("(Anmeldeverfahren: publickey,keyboard-interactive)")},
                  {}},
        // sshd waits for a command that never ends before it answers the key.
        LoginCase{"StallsAtTheLogin",
                  {{QStringLiteral("AuthorizedKeysCommand"), QStringLiteral("/bin/sleep 600")},
                   {QStringLiteral("AuthorizedKeysCommandUser"), QStringLiteral("LOGIN")}},
                  false, QString(), NoAnswer,
                  {QStringLiteral("antwortet bei der Anmeldung nicht innerhalb von 3 s")},
                  {QStringLiteral("abgelehnt")}},
        // The SFTP server never says its version.
        LoginCase{"StallsAtTheSftpStart", {{QStringLiteral("Subsystem"), QStringLiteral("sftp /bin/sleep 600")}}, true,
                  QString(), NoAnswer,
                  {QStringLiteral("antwortet beim Start von SFTP nicht innerhalb von 3 s")},
                  {QStringLiteral("bietet kein SFTP an")}},
        LoginCase{"HasNoSftp", {{QStringLiteral("Subsystem"), QString()}}, true, QString(), NoAnswer,
                  {QStringLiteral("bietet kein SFTP an")}, {QStringLiteral("innerhalb")}}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// ---- ssh's default keys that cannot be used are named ----

struct DefaultKeyCase {
    const char* name;
    // Puts something at `path`; `key` is a working key file of the machine.
    std::function<bool(const QString& path, const QString& key)> make;
    QString reason;
};

void PrintTo(const DefaultKeyCase& key, std::ostream* out) { *out << key.name; }

class DefaultKeyTest : public RemoteDialTest, public ::testing::WithParamInterface<DefaultKeyCase> {};

TEST_P(DefaultKeyTest, IsNamedWithTheReason) {
    startSshd();
    const QString path = home + QStringLiteral("/.ssh/id_ed25519");
    ASSERT_TRUE(GetParam().make(path, sshd.clientKey()));
    writeStation(QStringLiteral("HostKey=%1\n").arg(sshd.hostFingerprint()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, LoginFailed) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("der Schlüssel %1 ").arg(path)) && text.contains(GetParam().reason))
        << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultName, DefaultKeyTest,
    ::testing::Values(
        DefaultKeyCase{"Link", [](const QString& path, const QString& key) { return QFile::link(key, path); },
                       QStringLiteral("symbolische Verknüpfung")},
        DefaultKeyCase{"Ed25519InPkcs8", [](const QString& path, const QString&) { return Write(path, Pkcs8Ed25519Key); },
                       QStringLiteral("PKCS#8")}),
    [](const ::testing::TestParamInfo<DefaultKeyCase>& info) { return std::string(info.param.name); });

// ---- An agent that never answers ----

// A Unix socket that takes connections (into the kernel's backlog) and never says a word.
class SilentAgent {
public:
    explicit SilentAgent(const QString& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
    }
    ~SilentAgent() { ::close(fd_); }
    bool listening() const { return listening_; }
    QString path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
    bool listening_ = false;
};

int Entries(qint64 pid, const char* folder) {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(folder))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

struct SilentAgentCase {
    const char* name;
    bool protectedIdentityFile;  // else ssh's default key, which the machine lets in
    int code;
    QStringList textHolds;
};

void PrintTo(const SilentAgentCase& agent, std::ostream* out) { *out << agent.name; }

class SilentAgentTest : public RemoteDialTest, public ::testing::WithParamInterface<SilentAgentCase> {};

TEST_P(SilentAgentTest, IsPassedOverWithinTheTimeoutAndLeavesNothingBehind) {
    startSshd();
    SilentAgent agent(temp.path() + QStringLiteral("/agent.sock"));
    ASSERT_TRUE(agent.listening());
    QString lines = QStringLiteral("HostKey=%1\nTimeout=3\n").arg(sshd.hostFingerprint());
    if (GetParam().protectedIdentityFile) {
        const QString path = temp.path() + QStringLiteral("/schluessel");
        QString error;
        ASSERT_TRUE(SshServer::KeyGen({QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                       Passphrase, QStringLiteral("-f"), path},
                                      &error))
            << qPrintable(error);
        ASSERT_TRUE(sshd.authorise(path + QStringLiteral(".pub")));
        lines += QStringLiteral("IdentityFile=%1\n").arg(path);
    } else {
        ASSERT_TRUE(QFile::copy(sshd.clientKey(), home + QStringLiteral("/.ssh/id_ed25519")));
    }
    writeStation(lines);
    ASSERT_TRUE(serve(agent.path()));
    const qint64 pid = server.process.processId();
    const int threads = Entries(pid, "task"), descriptors = Entries(pid, "fd");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(session.request(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)}), 0);
        // Timeout=3 bounds the whole dial; a minute is beyond any slack of a busy machine.
        const auto dialled = session.nextCompletion(60000);
        ASSERT_TRUE(dialled) << "Connect did not end within a minute";
        const QString text = dialled->vParam.toString();
        EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(text);
        for (const QString& part : GetParam().textHolds)
            EXPECT_TRUE(text.contains(part)) << qPrintable(part) << " not in " << qPrintable(text);
        if (dialled->lParam == 0) ASSERT_TRUE(session.run(QStringLiteral("Disconnect")));
    }
    // The line's thread ends once its line is gone: waited for, not timed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Entries(pid, "task") <= threads && Entries(pid, "fd") <= descriptors; },
                                test_support::kHangGuardMs))
        << Entries(pid, "task") << " threads, " << threads << " before; " << Entries(pid, "fd") << " descriptors, "
        << descriptors << " before";
}

INSTANTIATE_TEST_SUITE_P(
    Agent, SilentAgentTest,
    ::testing::Values(SilentAgentCase{"ThenTheDefaultKey", false, 0, {}},
                      SilentAgentCase{"ForAProtectedKey", true, LoginFailed,
                                      {QStringLiteral("der ssh-agent (SSH_AUTH_SOCK) wird übergangen, er antwortet nicht innerhalb von 3 s"),
                                       QStringLiteral("ssh-add")}}),
    [](const ::testing::TestParamInfo<SilentAgentCase>& info) { return std::string(info.param.name); });

// ---- Texts a person can act on ----

struct TextCase {
    const char* name;
    // The station.ini's lines; `port` is a port of the case's peer.
    std::function<QString(int port)> station;
    Peer::Kind peer;
    int code;
    std::function<QStringList(int port)> textHolds;
};

void PrintTo(const TextCase& text, std::ostream* out) { *out << text.name; }

class DialTextTest : public RemoteDialTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DialTextTest, NamesTheMachineAndTheCause) {
    Peer peer(GetParam().peer);
    writeStationLines(GetParam().station(peer.port()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, GetParam().code) << qPrintable(text);
    for (const QString& part : GetParam().textHolds(peer.port()))
        EXPECT_TRUE(text.contains(part)) << qPrintable(part) << " not in " << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("()")) || text.endsWith(QLatin1Char('('))) << qPrintable(text);
    // Not connected.
    EXPECT_EQ(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}),
              Z::MakeResult(Z::ResultClass::ServerText, 1));
}

QString At(int port) { return QStringLiteral("Host=127.0.0.1\nPort=%1\nTimeout=2\n").arg(port); }
QString HostPort(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

INSTANTIATE_TEST_SUITE_P(
    Dialling, DialTextTest,
    ::testing::Values(
        TextCase{"NameNotFound", [](int) { return QStringLiteral("Host=gibt-es-nicht.invalid\nTimeout=2\n"); },
                 Peer::Kind::Closed, NoAnswer,
                 // The lookup's reason in German ("kein Rechner dieses Namens", "der Namensdienst …"), not the resolver's English.
                 [](int) { return QStringList{QStringLiteral("„gibt-es-nicht.invalid“ ist nicht bekannt ("), QStringLiteral("Namens")}; }},
        TextCase{"ClosedPort", At, Peer::Kind::Closed, NoAnswer,
                 [](int port) { return QStringList{HostPort(port), QStringLiteral("weist die Verbindung ab")}; }},
        TextCase{"SilentHost", At, Peer::Kind::Silent, NoAnswer,
                 [](int port) { return QStringList{HostPort(port), QStringLiteral("innerhalb von 2 s")}; }},
        TextCase{"NotAnSshServer", At, Peer::Kind::Chatty, NoAnswer,
                 [](int port) { return QStringList{HostPort(port), QStringLiteral("kein SSH-Server")}; }},
        // A byte no text can carry is shown by its value, and the text goes on to its end.
        TextCase{"GreetingWithANulByte", At, Peer::Kind::ChattyNul, NoAnswer,
                 [](int port) {
                     return QStringList{HostPort(port), QStringLiteral("„\\x00\\x01HELLO\\x00 there“"),
                                        QStringLiteral("(Port= der station.ini prüfen)")};
                 }},
        TextCase{"PortZero", [](int) { return QStringLiteral("Host=127.0.0.1\nPort=0\n"); }, Peer::Kind::Closed,
                 PeerInvalid, [](int) { return QStringList{QStringLiteral("Port=0"), QStringLiteral("65535")}; }},
        TextCase{"PortTooLarge", [](int) { return QStringLiteral("Host=127.0.0.1\nPort=70000\n"); },
                 Peer::Kind::Closed, PeerInvalid,
                 [](int) { return QStringList{QStringLiteral("Port=70000"), QStringLiteral("„Testmaschine“")}; }},
        TextCase{"PortNegative", [](int) { return QStringLiteral("Host=127.0.0.1\nPort=-1\n"); },
                 Peer::Kind::Closed, PeerInvalid, [](int) { return QStringList{QStringLiteral("Port=-1")}; }},
        TextCase{"PortNotANumber", [](int) { return QStringLiteral("Host=127.0.0.1\nPort=ssh\n"); },
                 Peer::Kind::Closed, PeerInvalid, [](int) { return QStringList{QStringLiteral("Port=ssh")}; }}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteDialTest, AnUnknownHostKeySaysWhatHappenedAndTheCommandThatWorks) {
    startSshd();
    writeStation(QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, AccessDenied) << qPrintable(text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Der Schlüssel der Gegenstelle 127.0.0.1:%1 ist unbekannt").arg(sshd.port())))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("„ssh -p %1 127.0.0.1“").arg(sshd.port()))) << qPrintable(text);
}

TEST_F(RemoteDialTest, ADriveWhoseFolderIsMissingIsNamedWhenUsed) {
    startSshd();
    writeStation(pinLines(sshd.clientKey()), QStringLiteral("/gibt/es/nicht"));
    ASSERT_TRUE(serve());
    const auto dialled = dial();
    ASSERT_TRUE(dialled) << "Connect never ended";
    EXPECT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, PathInaccessible) << qPrintable(Describe(*listed));
    EXPECT_TRUE(listed->vParam.toString().contains(QStringLiteral("/gibt/es/nicht")) &&
                listed->vParam.toString().contains(QStringLiteral("C:")))
        << qPrintable(Describe(*listed));
}

// ---- The password after use ----

// Dials with `password`, then aborts the server (SIGABRT) with core dumps of
// up to 1 MiB allowed in `folder`, where the kernel writes them ("core" in
// core_pattern). Whether a core file came.
bool DumpsCoreAfterDialling(const QString& folder, const QString& password) {
    ServerProcess server;
    server.process.setWorkingDirectory(folder);
    server.process.setChildProcessModifier([] {
        const rlimit core{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_CORE, &core);
    });
    // The address sanitizer turns core dumps off unless told otherwise.
    const QString sanitizer = QStringLiteral("ASAN_OPTIONS=%1:disable_coredump=0")
                                  .arg(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS")));
    if (!server.startServing({QStringLiteral("--activated")}, {QStringLiteral("ZARNIK_SERVER_INSTANT=1"), sanitizer}))
        return false;
    // Beside the fixture's own session, on a handler path of its own.
    ServerSession session(QDBusConnection::sessionBus(), QStringLiteral("/Handler3"));
    if (!session.create()) return false;
    const auto dialled =
        session.run(QStringLiteral("Connect"), {QStringLiteral("0815-9999"), QString(), password, Short(Z::Mode::Option0Set)});
    EXPECT_TRUE(dialled);
    ::kill(static_cast<pid_t>(server.process.processId()), SIGABRT);
    EXPECT_TRUE(server.waitForExit());
    return !QDir(folder).entryList({QStringLiteral("core*")}, QDir::Files).isEmpty();
}

TEST_F(RemoteDialTest, AServerGivenAPasswordWritesNoCoreDump) {
    if (Contents(QStringLiteral("/proc/sys/kernel/core_pattern")).trimmed() != "core")
        GTEST_SKIP() << "core dumps do not go to the process's folder here";
    const QString plain = temp.path() + QStringLiteral("/ohne"), secret = temp.path() + QStringLiteral("/mit");
    ASSERT_TRUE(QDir().mkpath(plain) && QDir().mkpath(secret));
    // Without a password the server dumps as any process: the kernel writes cores here at all.
    if (!DumpsCoreAfterDialling(plain, QString()))
        GTEST_SKIP() << "no core dump is written here";
    EXPECT_FALSE(DumpsCoreAfterDialling(secret, QStringLiteral("Kennwort-4711")));
}

// ---- No simulated dialling for a real line ----

// A folder station's dialling takes the simulated time; a machine's line is
// dialled at once. So, with the dial-up timing, the machine is reached while a
// folder station dialled earlier is still dialling.
TEST_F(RemoteDialTest, AMachineIsDialledWithoutTheSimulatedDelay) {
    ASSERT_TRUE(QDir().mkpath(phoneBook + QStringLiteral("/ordner/C")));
    ASSERT_TRUE(Write(phoneBook + QStringLiteral("/ordner/station.ini"), "Number=0815-3000\nName=Ordner\n"));
    Peer silent(Peer::Kind::Silent);
    writeStationLines(QStringLiteral("Host=127.0.0.1\nPort=%1\nTimeout=600\n").arg(silent.port()));
    ASSERT_TRUE(serve(QString(), false));
    ServerSession folder(QDBusConnection::sessionBus(), QStringLiteral("/Handler2"));
    ASSERT_TRUE(folder.create());

    ASSERT_EQ(folder.request(QStringLiteral("Connect"),
                             {QStringLiteral("0815-3000"), QString(), QString(), Short(Z::Mode::Option0Set)}),
              0);
    // Well after the folder station's dialling began, beyond any slack of its timer.
    QTest::qWait(150);
    ASSERT_EQ(session.request(QStringLiteral("Connect"), {Number, QString(), QString(), Short(Z::Mode::Option0Set)}), 0);
    // The machine's port takes the connection ...
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pollfd wait{silent.socket(), POLLIN, 0};
            return ::poll(&wait, 1, 0) == 1;
        },
        60000));
    // ... while the folder station is still dialling.
    EXPECT_TRUE(folder.info(Z::Info::Status).first.toInt() & Z::StatusBit::Dialling);
    const auto dialled = folder.nextCompletion();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    EXPECT_EQ(session.request(QStringLiteral("Abort")), 0);
}

}  // namespace
