// A machine by its name: Connect's number as `[user@]host` or
// `ssh://[user@]host[:port]`, dialled through the user's ~/.ssh/config (its
// aliases, HostName, Port, User, IdentityFile, ProxyJump through a second sshd
// of the test's own), its known_hosts alone, starting in the login's home.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QTest>

#include "ServerClient.h"
#include "ServerProcess.h"
#include "SshServer.h"
#include "TestFiles.h"
#include "ZarnikDataServer.h"

using namespace standin_test;
namespace Z = ZarnikDataServer;

// Named: the unity build puts other tests' file-local constants beside these.
namespace machine_by_name_test {

const int AccessDenied = 0x40020;
const int LoginFailed = 0x40023;
const int NoAnswer = 0x40064;
const int PeerInvalid = 0x40069;
const int LineLost = 0x40001;
// Hang guard of a dial: key generation and two handshakes under a sanitizer on a busy machine.
constexpr int DialGuardMs = 180000;

// "[127.0.0.1]:port type base64" for known_hosts.
QString KnownHostsLine(const SshServer& sshd) {
    const QByteArray key = Contents(sshd.hostKeyFile(QStringLiteral("ed25519")) + QStringLiteral(".pub"));
    return QStringLiteral("[127.0.0.1]:%1 %2\n").arg(sshd.port()).arg(QString::fromUtf8(key).section(QLatin1Char(' '), 0, 1));
}

class DialByNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = SshServer::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(temp.isValid());
        phoneBook = temp.path() + QStringLiteral("/telefonbuch");
        home = temp.path() + QStringLiteral("/home");
        // The login's home on the machine: where its SFTP server starts.
        start = QDir(temp.path()).canonicalPath() + QStringLiteral("/anmeldung");
        for (const QString& folder : {phoneBook, home + QStringLiteral("/.ssh"), start})
            ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(Write(start + QStringLiteral("/NOTIZEN.TXT"), "Notizen\r\n"));
        machine.configure(QStringLiteral("Subsystem"), QStringLiteral("sftp internal-sftp -d ") + start);
        QString error;
        ASSERT_TRUE(machine.start(&error)) << qPrintable(error);
        ASSERT_TRUE(jump.start(&error)) << qPrintable(error);
        // The jump host is "sprung" with HostName 127.0.0.1: the key of 127.0.0.1's block.
        ASSERT_TRUE(jump.authorise(machine.clientKey() + QStringLiteral(".pub")));
    }

    // ~/.ssh/config: `zielrechner` is the machine, `sprung` the jump host,
    // `hinterdemsprung` the machine through it; 127.0.0.1 itself gets the machine's port.
    QString config(int addressPort) const {
        // libssh 0.10 matches the Host lines after a HostName against that HostName,
        // so each alias says all in its own block.
        const QString machineLines = QStringLiteral("  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n");
        return (QStringLiteral("Host zielrechner\n") + machineLines +
                QStringLiteral("Host hinterdemsprung\n  ProxyJump sprung\n") + machineLines +
                QStringLiteral("Host sprung\n"
                               "  HostName 127.0.0.1\n"
                               "  Port %4\n"
                               "Host 127.0.0.1\n"
                               "  Port %5\n"
                               "  IdentityFile %3\n"))
            .arg(machine.port())
            .arg(SshServer::Login(), machine.clientKey())
            .arg(jump.port())
            .arg(addressPort);
    }
    void writeHome(int addressPort, bool machineKnown = true, bool jumpKnown = true) {
        ASSERT_TRUE(Write(home + QStringLiteral("/.ssh/config"), config(addressPort).toUtf8()));
        const QString known = (machineKnown ? KnownHostsLine(machine) : QString()) + (jumpKnown ? KnownHostsLine(jump) : QString());
        ASSERT_TRUE(Write(home + QStringLiteral("/.ssh/known_hosts"), known.toUtf8()));
    }
    bool serve(const QStringList& environment = {}) {
        server.errorFile = temp.path() + QStringLiteral("/server.err");
        if (!server.startServing({QStringLiteral("--activated")},
                                 QStringList{QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                             QStringLiteral("ZARNIK_SERVER_STATIONS=") + phoneBook,
                                             QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")} +
                                     environment))
            return false;
        return session.create();
    }
    std::optional<ReceivedMessage> dial(const QString& number, const QString& user = QString()) {
        if (session.request(QStringLiteral("Connect"), {number, user, QString(), Short(Z::Mode::Option0Set)}) != 0)
            return std::nullopt;
        return session.nextCompletion(DialGuardMs);
    }
    QStringList remoteNames() {
        const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
        if (!listed || listed->lParam != 0) return {QStringLiteral("(failed)")};
        QStringList names;
        for (const ReceivedMessage& entry : session.entriesBeforeLastCompletion())
            names << entry.vParam.toString().section(QLatin1Char('\t'), 0, 0);
        return names;
    }

    QTemporaryDir temp;
    SshServer machine, jump;
    QString phoneBook, home, start;
    ServerProcess server;
    ServerSession session;
};

// ---- Reached by name, as ssh reaches it ----

struct NameCase {
    std::string name;
    std::function<QString(const SshServer& machine)> number;
    QString param2;       // the user Connect gives; the number's own wins
    bool addressPortWrong;  // ~/.ssh/config gives 127.0.0.1 a port nobody listens on
    bool throughJump;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ByNameDialTest : public DialByNameTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ByNameDialTest, ConnectsAsSshWouldAndStartsInTheLoginsHome) {
    const NameCase& c = GetParam();
    writeHome(c.addressPortWrong ? 1 : machine.port());
    ASSERT_TRUE(serve());
    const QString number = c.number(machine);
    const auto dialled = dial(number, c.param2);
    ASSERT_TRUE(dialled) << "Connect never ended";
    ASSERT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    EXPECT_EQ(session.info(Z::Info::RemoteName).first.toString(), number);
    // The login's home, in the machine's own notation.
    EXPECT_EQ(session.info(Z::Info::RemoteDirectory).first.toString(), start);
    EXPECT_EQ(remoteNames(), QStringList{QStringLiteral("NOTIZEN.TXT")});
    if (!c.throughJump) return;
    // The line goes through the jump host: without it, it is gone.
    jump.stop();
    const auto listed = session.run(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lParam, LineLost) << qPrintable(Describe(*listed));
}

INSTANTIATE_TEST_SUITE_P(
    MachineByName, ByNameDialTest,
    ::testing::Values(
        NameCase{"UserAtAddressOverParam2", [](const SshServer&) { return SshServer::Login() + QStringLiteral("@127.0.0.1"); },
                 QStringLiteral("niemand"), false, false},
        NameCase{"SshUrlPortOverConfig",
                 [](const SshServer& m) { return QStringLiteral("ssh://%1@127.0.0.1:%2").arg(SshServer::Login()).arg(m.port()); },
                 QString(), true, false},
        NameCase{"AliasWithItsHostNamePortUserAndKey", [](const SshServer&) { return QStringLiteral("zielrechner"); },
                 QString(), true, false},
        NameCase{"AliasThroughProxyJump", [](const SshServer&) { return QStringLiteral("hinterdemsprung"); }, QString(),
                 true, true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// The machine is heard through the jump host's connection: an idle line stays
// while its keepalives are answered, and goes once the jump host falls silent.
TEST_F(DialByNameTest, ALineThroughAJumpHostIsWatchedThroughIt) {
    writeHome(machine.port());
    // The transport asked after 2 s without a word, and given up on 3 s later.
    ASSERT_TRUE(serve({QStringLiteral("ZARNIK_SERVER_SILENCE_MS=3000")}));
    const auto dialled = dial(QStringLiteral("hinterdemsprung"));
    ASSERT_TRUE(dialled) << "Connect never ended";
    ASSERT_EQ(dialled->lParam, 0) << qPrintable(Describe(*dialled));
    QTest::qWait(6000);  // beyond the 5 s a keepalive left unanswered would take
    EXPECT_EQ(session.receiver.count(Z::Message::ConnectionEnded), 0);
    EXPECT_EQ(remoteNames(), QStringList{QStringLiteral("NOTIZEN.TXT")});
    jump.freeze();
    const auto ended = session.nextCompletion();
    jump.thaw();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, 4);
    EXPECT_EQ(ended->lParam, LineLost) << qPrintable(Describe(*ended));
}

// ---- What keeps the line from being made ----

struct RefusalCase {
    std::string name;
    QString number;
    QString param2;
    bool machineKnown;
    bool jumpKnown;
    bool jumpDown;
    int code;
    std::function<QStringList(const SshServer& machine, const SshServer& jump)> textHolds;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ByNameRefusedDialTest : public DialByNameTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ByNameRefusedDialTest, SaysWhyAndConnectsNothing) {
    const RefusalCase& c = GetParam();
    writeHome(machine.port(), c.machineKnown, c.jumpKnown);
    if (c.jumpDown) jump.stop();
    ASSERT_TRUE(serve());
    const auto dialled = dial(c.number, c.param2);
    ASSERT_TRUE(dialled) << "Connect never ended";
    const QString text = dialled->vParam.toString();
    EXPECT_EQ(dialled->lParam, c.code) << qPrintable(text);
    for (const QString& part : c.textHolds(machine, jump)) EXPECT_TRUE(text.contains(part)) << qPrintable(text);
    EXPECT_NE(session.request(QStringLiteral("Directory"), {Short(Z::Side::ListRemote)}), 0) << "connected after all";
}

INSTANTIATE_TEST_SUITE_P(
    MachineByName, ByNameRefusedDialTest,
    ::testing::Values(
        RefusalCase{"UnknownMachineKey", QStringLiteral("zielrechner"), QString(), false, true, false, AccessDenied,
                    [](const SshServer& m, const SshServer&) {
                        return QStringList{QStringLiteral("ist unbekannt"), m.hostFingerprint(), QStringLiteral("„ssh zielrechner“")};
                    }},
        RefusalCase{"UnknownJumpKey", QStringLiteral("hinterdemsprung"), QString(), true, false, false, AccessDenied,
                    [](const SshServer&, const SshServer& j) {
                        return QStringList{QStringLiteral("(Sprungrechner) ist unbekannt"), j.hostFingerprint(),
                                           QStringLiteral("„ssh -p %1 127.0.0.1“").arg(j.port())};
                    }},
        RefusalCase{"JumpHostDown", QStringLiteral("hinterdemsprung"), QString(), true, true, true, NoAnswer,
                    [](const SshServer&, const SshServer& j) {
                        return QStringList{QStringLiteral("127.0.0.1:%1").arg(j.port()), QStringLiteral("Sprungrechner")};
                    }},
        // Param2 goes before the configuration's User (and the number's user before Param2, above).
        RefusalCase{"Param2OverConfigUser", QStringLiteral("zielrechner"), QStringLiteral("niemand"), true, true, false,
                    LoginFailed,
                    [](const SshServer&, const SshServer&) {
                        return QStringList{QStringLiteral("hat die Anmeldung als „niemand“ abgelehnt")};
                    }},
        RefusalCase{"PortOutOfRange", QStringLiteral("ssh://127.0.0.1:70000"), QString(), true, true, false, PeerInvalid,
                    [](const SshServer&, const SshServer&) { return QStringList{QStringLiteral("ssh://127.0.0.1:70000")}; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace machine_by_name_test
