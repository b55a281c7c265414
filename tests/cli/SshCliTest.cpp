// zarnik against a station that is a machine reached over SSH: an sshd of the
// test's own on the loopback, dialled by the stand-in server on a private bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "PrivateSessionBus.h"
#include "SshServer.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

// The station number that Serve writes into the phone book entry; every run dials it.
const QString Number = QStringLiteral("0815-2000");

class SshCliTest : public ::testing::Test {
protected:
    // Skips the whole test when sshd or its tools are missing. `machine` holds the station's
    // files, `home` becomes the server's HOME, and `local` receives copies.
    void SetUp() override {
        if (const QString missing = standin_test::SshServer::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(work.isValid());
        machine = work.filePath(QStringLiteral("maschine"));
        home = work.filePath(QStringLiteral("home"));
        local = work.filePath(QStringLiteral("lokal"));
        for (const QString& folder : {machine, home, local}) ASSERT_TRUE(QDir().mkpath(folder));
    }
    // Starts sshd (configured before) and the server with the phone book's entry;
    // with the client key, or with none (the login is refused).
    void Serve(bool withKey) {
        // Without a key no IdentityFile line is written, so the login has nothing to offer and is
        // refused.
        Serve(withKey ? QStringLiteral("IdentityFile=%1\n").arg(sshd.clientKey()) : QString());
    }
    void Serve(const QString& lines) {
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
        // The HostKey line pins this sshd's fingerprint ahead of any further lines. Anything
        // passed to `configure` must come before this call, because sshd starts here.
        ASSERT_TRUE(sshd.writeStation(
            work.filePath(QStringLiteral("telefonbuch/maschine")), Number, machine,
            QStringLiteral("HostKey=%1\n").arg(sshd.hostFingerprint()) + lines));
        // The server's environment points it at this phone book and at the empty test HOME.
        // SSH_AUTH_SOCK is emptied so that no agent of the surrounding session is reached.
        bus = std::make_unique<test_support::PrivateSessionBus>(
            QStringList{QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                        QStringLiteral("ZARNIK_SERVER_STATIONS=") +
                            work.filePath(QStringLiteral("telefonbuch")),
                        QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")});
        ASSERT_TRUE(bus->start()) << qPrintable(bus->errorString());
    }
    // TERM is set so that runs on a pseudo-terminal have a terminal type.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        return environment;
    }

    QTemporaryDir work;
    standin_test::SshServer sshd;
    std::unique_ptr<test_support::PrivateSessionBus> bus;
    QString machine, home, local;
};

TEST_F(SshCliTest, MirrorsAFolderOfTheMachineWithItsTimes) {
    ASSERT_TRUE(WriteFile(machine + QStringLiteral("/DATEN/KUNDEN.DAT"), "Kunden\r\n"));
    ASSERT_TRUE(WriteFile(machine + QStringLiteral("/DATEN/ALT/1999.TXT"), QByteArray(70000, 'a')));
    ASSERT_TRUE(WriteFile(machine + QStringLiteral("/DATEN/LEER.TXT"), QByteArray()));
    ASSERT_TRUE(QDir().mkpath(machine + QStringLiteral("/DATEN/LEERER ORDNER")));
    // Times of the past, so that a copy that kept none would show.
    for (const QString& name :
         {QStringLiteral("DATEN/KUNDEN.DAT"), QStringLiteral("DATEN/ALT/1999.TXT"),
          QStringLiteral("DATEN/ALT"), QStringLiteral("DATEN/LEERER ORDNER")}) {
        // The access time is fixed, and the modification time lies one hour past it for each
        // character of the name. `DATEN/ALT` (9 characters) gets +32400 s and `DATEN/KUNDEN.DAT`
        // (16) gets +57600 s, so each entry has a time of its own.
        const timespec times[2] = {{946684800, 0}, {946684800 + name.size() * 3600, 0}};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(machine + QLatin1Char('/') + name).constData(),
                        times, 0),
            0);
    }
    Serve(true);
    const Result run = RunZarnik(
        {QStringLiteral("get"), QStringLiteral("-r"), Number, QStringLiteral("C:\\DATEN"), local},
        Environment(), work.path());
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty()) << qPrintable(run.Report());
    const QString copy = local + QStringLiteral("/DATEN");
    const QStringList names = Tree(machine + QStringLiteral("/DATEN"));
    // Both trees must list the same names, so the empty file and the empty folder must arrive too.
    EXPECT_EQ(Tree(copy), names);
    for (const QString& name : names) {
        const QString original = machine + QStringLiteral("/DATEN/") + name;
        if (!QFileInfo(original).isDir())
            EXPECT_EQ(Contents(copy + QLatin1Char('/') + name), Contents(original))
                << qPrintable(name);
        // Folders' times are compared as well as files', because the loop covers every name.
        EXPECT_EQ(ModifiedSeconds(copy + QLatin1Char('/') + name), ModifiedSeconds(original))
            << qPrintable(name);
    }
}

TEST_F(SshCliTest, ARefusedLoginEndsWithTheConnectionsCodeAndNoPromptOffATerminal) {
    Serve(false);
    const Result run = RunZarnik({QStringLiteral("ls"), Number}, Environment(), work.path());
    // Exit code 3 is the connection's code; the same code is expected in every refused login
    // below.
    EXPECT_EQ(run.exitCode, 3) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("zarnik: Station 0815-2000: Verbindung fehlgeschlagen: ")))
        << qPrintable(run.Report());
    // Off a terminal, a refused login must not prompt for a password.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Passwort für"))) << qPrintable(run.Report());
    // The server's names of Connect's arguments are zarnik's options here.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Param2")) || run.err.contains(QStringLiteral("Param3")))
        << qPrintable(run.Report());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
}

// How ssh asks: the login and the machine, so that nobody takes it for a passphrase's prompt.
QByteArray Prompt() {
    // The prompt names the login and the loopback address.
    return QStringLiteral("Passwort für %1@127.0.0.1: ")
        .arg(standin_test::SshServer::Login())
        .toUtf8();
}

TEST_F(SshCliTest, ARefusedLoginOnATerminalAsksThreeTimesWithoutEcho) {
    // Set before Serve, because Serve starts sshd with the configuration it has by then.
    sshd.configure(QStringLiteral("PasswordAuthentication"), QStringLiteral("yes"));
    Serve(false);
    TerminalRun run;
    ASSERT_TRUE(run.Start(
        {QStringLiteral("--user"), standin_test::SshServer::Login(), QStringLiteral("ls"), Number},
        Environment(), work.path()));
    // This sshd lets no password in: asked again, as ssh asks, three times in all.
    qsizetype from = 0;
    // `from` moves past the last prompt, so each attempt must wait for a new prompt rather than
    // finding the old one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(run.WaitFor(Prompt(), from)) << attempt << ": " << run.Output().constData();
        from = run.Output().lastIndexOf(Prompt()) + Prompt().size();
        run.Type("Geheim-42\n");
    }
    EXPECT_EQ(run.Finish(), 3) << run.Output().constData();
    // The typed password never shows in the terminal's output, so it was not echoed.
    EXPECT_FALSE(run.Output().contains("Geheim-42")) << run.Output().constData();
    EXPECT_EQ(run.Output().count(Prompt()), 3) << run.Output().constData();
    EXPECT_TRUE(run.Output().contains("zarnik: Station 0815-2000: Verbindung fehlgeschlagen: "))
        << run.Output().constData();
}

// ---- A key protected by a passphrase, on a terminal ----

struct PromptCase {
    const char* name;
    bool machineTakesPasswords;
};

void PrintTo(const PromptCase& prompt, std::ostream* out) { *out << prompt.name; }

class PromptTest : public SshCliTest, public ::testing::WithParamInterface<PromptCase> {};

// The key is protected by a passphrase. With password logins allowed, the ssh-add hint must come
// before the first password prompt.
TEST_P(PromptTest, SaysWhyTheKeyWasNotUsedFirstAndAsksOnlyWhereAPasswordHelps) {
    const QString key = work.filePath(QStringLiteral("schluessel"));
    QString error;
    ASSERT_TRUE(standin_test::SshServer::KeyGen(
        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
         QStringLiteral("-N"), QStringLiteral("geheim-4711"), QStringLiteral("-f"), key},
        &error))
        << qPrintable(error);
    // The case picks whether sshd also accepts passwords. It is configured before Serve starts it.
    if (GetParam().machineTakesPasswords)
        sshd.configure(QStringLiteral("PasswordAuthentication"), QStringLiteral("yes"));
    Serve(QStringLiteral("IdentityFile=%1\n").arg(key));
    const QByteArray keyText = QStringLiteral("ssh-add %1").arg(key).toUtf8();
    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("ls"), Number}, Environment(), work.path()));
    if (GetParam().machineTakesPasswords) {
        ASSERT_TRUE(run.WaitFor(Prompt())) << run.Output().constData();
        const qsizetype said = run.Output().indexOf(keyText);
        EXPECT_TRUE(said >= 0 && said < run.Output().indexOf(Prompt())) << run.Output().constData();
        // Refused each time: asked three times in all, as ssh asks.
        qsizetype from = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(run.WaitFor(Prompt(), from)) << attempt << ": " << run.Output().constData();
            from = run.Output().lastIndexOf(Prompt()) + Prompt().size();
            run.Type("geheim-4711\n");
        }
        EXPECT_EQ(run.Finish(), 3) << run.Output().constData();
        EXPECT_FALSE(run.Output().contains("geheim-4711")) << run.Output().constData();
        EXPECT_EQ(run.Output().count(Prompt()), 3) << run.Output().constData();
    } else {
        // The passphrase, typed ahead at what a person might take for its prompt, is never read.
        run.Type("geheim-4711\n");
        EXPECT_EQ(run.Finish(), 3) << run.Output().constData();
        EXPECT_FALSE(run.Output().contains("Passwort für")) << run.Output().constData();
        EXPECT_TRUE(run.Output().contains(keyText)) << run.Output().constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Machine, PromptTest,
                         ::testing::Values(PromptCase{"TakesPasswords", true},
                                           PromptCase{"TakesKeysAlone", false}),
                         [](const ::testing::TestParamInfo<PromptCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SshCliTest, APasswordFileIsTheOnlySourceEvenOnATerminal) {
    Serve(false);
    // The file's text is not a valid password here. The run must still end with 3, without a
    // prompt on the terminal and without echoing the file's text.
    ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("passwort")), "Geheim-42\nzweite Zeile\n"));
    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("--password-file"),
                           work.filePath(QStringLiteral("passwort")), QStringLiteral("ls"), Number},
                          Environment(), work.path()));
    EXPECT_EQ(run.Finish(), 3) << run.Output().constData();
    EXPECT_FALSE(run.Output().contains("Passwort für")) << run.Output().constData();
    EXPECT_FALSE(run.Output().contains("Geheim-42")) << run.Output().constData();
}

}  // namespace
