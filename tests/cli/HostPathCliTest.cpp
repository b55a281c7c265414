// A station and its path as one argument (NUMMER:PFAD, as scp writes host:path),
// a machine reached by its name through zarnik, and `zarnik stations`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "PrivateSessionBus.h"
#include "SshServer.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

// Each station is a folder whose settings sit in station.ini.
QString IniOf(const QString& folder) { return folder + QStringLiteral("/station.ini"); }

// ---- NUMMER:PFAD against a folder station ----

class HostPathCliTest : public ::testing::Test {
protected:
    // Builds one folder station numbered 0815-1234 whose drive C is the C subfolder, plus a local
    // folder holding a file to send. The bus then serves that phone book.
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(WriteFile(IniOf(Path(QStringLiteral("telefonbuch/lager"))), "Number=0815-1234\nName=Lager\n"));
        ASSERT_TRUE(WriteFile(Path(QStringLiteral("telefonbuch/lager/C/DATEN/KUNDEN.DAT")), "Kunden\r\n"));
        ASSERT_TRUE(WriteFile(Path(QStringLiteral("lokal/neu.txt")), "Neu\n"));
        bus = std::make_unique<StationBus>(Path(QStringLiteral("telefonbuch")), true);
        ASSERT_TRUE(bus->Start()) << qPrintable(bus->ErrorString());
    }
    QString Path(const QString& name) const { return work.filePath(name); }

    QTemporaryDir work;
    std::unique_ptr<StationBus> bus;
};

// An empty lastLineEnds expects no stdout at all, and an empty arrives skips the file check.
struct OneArgumentCase {
    const char* name;
    QStringList arguments;
    const char* lastLineEnds;  // of stdout; empty: nothing written
    const char* arrives;       // a file below the work folder, with `contents`
    const char* contents;
};
void PrintTo(const OneArgumentCase& c, std::ostream* os) { *os << c.name; }

class OneArgumentTest : public HostPathCliTest, public ::testing::WithParamInterface<OneArgumentCase> {};

TEST_P(OneArgumentTest, NamesTheStationAndItsPath) {
    const OneArgumentCase& c = GetParam();
    // Runs in the local folder, so a "." target of get lands there.
    const Result run = RunZarnik(c.arguments, bus->Environment(), Path(QStringLiteral("lokal")));
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
    // Only the first character is tested, so an empty string selects the no-output branch.
    if (*c.lastLineEnds)
        EXPECT_TRUE(run.out.trimmed().endsWith(QString::fromUtf8(c.lastLineEnds))) << qPrintable(run.Report());
    else
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    if (*c.arrives) EXPECT_EQ(Contents(Path(QString::fromUtf8(c.arrives))), QByteArray(c.contents));
}

// Covers a full drive path, a path without a drive (resolved from the station's starting place)
// and the station argument as the target of put.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneArgumentTest,
    ::testing::Values(
        OneArgumentCase{"ListFolder", {"ls", "0815-1234:C:\\DATEN"}, " KUNDEN.DAT", "", ""},
        OneArgumentCase{"GetFile", {"get", "0815-1234:C:\\DATEN\\KUNDEN.DAT", "."}, "", "lokal/KUNDEN.DAT",
                        "Kunden\r\n"},
        OneArgumentCase{"GetFolderByRelativePath", {"get", "-r", "0815-1234:DATEN", "."}, "",
                        "lokal/DATEN/KUNDEN.DAT", "Kunden\r\n"},
        OneArgumentCase{"PutFileStationLast", {"put", "neu.txt", "0815-1234:C:\\DATEN"}, "",
                        "telefonbuch/lager/C/DATEN/neu.txt", "Neu\n"}),
    [](const ::testing::TestParamInfo<OneArgumentCase>& info) { return std::string(info.param.name); });

// ---- A machine by its name, through ~/.ssh/config and known_hosts ----

TEST(ByNameCliTest, ListsAndGetsFromAMachineNamedAsSshNamesIt) {
    // Needs a real SSH server on this system; without its tools the test is skipped rather than
    // failed.
    if (const QString missing = standin_test::SshServer::MissingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString local = work.filePath(QStringLiteral("lokal"));
    // Where the login's SFTP server starts: the machine's home for this test.
    const QString start = QDir(work.path()).canonicalPath() + QStringLiteral("/anmeldung");
    for (const QString& folder : {home + QStringLiteral("/.ssh"), local, work.filePath(QStringLiteral("telefonbuch"))})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteFile(start + QStringLiteral("/NOTIZEN.TXT"), "Notizen\r\n"));
    standin_test::SshServer sshd;
    // internal-sftp -d starts each login in `start`, so a host with an empty path lists that
    // folder.
    sshd.configure(QStringLiteral("Subsystem"), QStringLiteral("sftp internal-sftp -d ") + start);
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
    // `zielrechner` says all in its own block; 127.0.0.1 gets the port and the key.
    ASSERT_TRUE(WriteFile(home + QStringLiteral("/.ssh/config"),
                          QStringLiteral("Host zielrechner\n  HostName 127.0.0.1\n  Port %1\n  User %2\n"
                                         "  IdentityFile %3\nHost 127.0.0.1\n  Port %1\n  IdentityFile %3\n")
                              .arg(sshd.port())
                              .arg(standin_test::SshServer::Login(), sshd.clientKey())
                              .toUtf8()));
    // Only the key type and the key itself are kept, without the comment. The bracketed host:port
    // form is needed because the server listens on a port other than 22.
    const QByteArray key = Contents(sshd.hostKeyFile(QStringLiteral("ed25519")) + QStringLiteral(".pub"));
    ASSERT_TRUE(WriteFile(home + QStringLiteral("/.ssh/known_hosts"),
                          QStringLiteral("[127.0.0.1]:%1 %2\n")
                              .arg(sshd.port())
                              .arg(QString::fromUtf8(key).section(QLatin1Char(' '), 0, 1))
                              .toUtf8()));
    // The server gets this HOME, so it reads the test's .ssh files, and an empty SSH_AUTH_SOCK
    // keeps the running user's agent out of the login.
    test_support::PrivateSessionBus bus({QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
                                         QStringLiteral("ZARNIK_SERVER_STATIONS=") + work.filePath(QStringLiteral("telefonbuch")),
                                         QStringLiteral("HOME=") + home, QStringLiteral("SSH_AUTH_SOCK=")});
    ASSERT_TRUE(bus.start()) << qPrintable(bus.errorString());
    // The client also needs the private bus's address and the same HOME.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("HOME"), home);

    // "zielrechner:" names no path, so the listing shows the login's start folder.
    const Result listed = RunZarnik({QStringLiteral("ls"), QStringLiteral("zielrechner:")}, environment, local);
    ASSERT_EQ(listed.exitCode, 0) << qPrintable(listed.Report());
    EXPECT_TRUE(listed.out.trimmed().endsWith(QStringLiteral(" NOTIZEN.TXT"))) << qPrintable(listed.Report());

    // The user@host form: the loopback block of the config supplies the port and the key, while
    // the user comes from the argument.
    const Result got = RunZarnik(
        {QStringLiteral("get"), standin_test::SshServer::Login() + QStringLiteral("@127.0.0.1:NOTIZEN.TXT"),
         QStringLiteral(".")},
        environment, local);
    ASSERT_EQ(got.exitCode, 0) << qPrintable(got.Report());
    EXPECT_TRUE(got.err.isEmpty()) << qPrintable(got.Report());
    EXPECT_EQ(Contents(local + QStringLiteral("/NOTIZEN.TXT")), QByteArray("Notizen\r\n"));

    // The machine's own '/' paths: `\` and `:` are plain name characters there.
    const QString tree = start + QStringLiteral("/baum");
    // Names with ':' and '\' that station paths would treat as separators.
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("/a:b.txt"), "A und B\n"));
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("/x\\y"), "X\\Y\r\n"));
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("/unter/c.txt"), "C\n"));
    const QString host = QStringLiteral("zielrechner:");
    // An absolute '/' path after the host name is taken as the machine's own path.
    const Result treeListed = RunZarnik({QStringLiteral("ls"), host + tree}, environment, local);
    ASSERT_EQ(treeListed.exitCode, 0) << qPrintable(treeListed.Report());
    EXPECT_TRUE(treeListed.out.contains(QStringLiteral(" a:b.txt\n")) &&
                treeListed.out.contains(QStringLiteral(" x\\y\n")))
        << qPrintable(treeListed.Report());
    // A single file whose name contains a backslash is listed by itself, not taken as a folder
    // path.
    const Result oneListed = RunZarnik({QStringLiteral("ls"), host + tree + QStringLiteral("/x\\y")}, environment, local);
    ASSERT_EQ(oneListed.exitCode, 0) << qPrintable(oneListed.Report());
    EXPECT_TRUE(oneListed.out.trimmed().endsWith(QStringLiteral(" x\\y"))) << qPrintable(oneListed.Report());

    // The local copy keeps the colon in its name.
    const Result gotOne =
        RunZarnik({QStringLiteral("get"), host + tree + QStringLiteral("/a:b.txt"), QStringLiteral(".")}, environment, local);
    ASSERT_EQ(gotOne.exitCode, 0) << qPrintable(gotOne.Report());
    EXPECT_EQ(Contents(local + QStringLiteral("/a:b.txt")), QByteArray("A und B\n"));

    const QString matched = work.filePath(QStringLiteral("muster"));
    ASSERT_TRUE(QDir().mkpath(matched));
    // "*.txt" matches only the folder's top-level names, so unter/c.txt and x\y stay behind and
    // exactly one file arrives.
    const Result gotMatching =
        RunZarnik({QStringLiteral("get"), host + tree + QStringLiteral("/*.txt"), matched}, environment, local);
    ASSERT_EQ(gotMatching.exitCode, 0) << qPrintable(gotMatching.Report());
    EXPECT_EQ(QDir(matched).entryList(QDir::Files), QStringList{QStringLiteral("a:b.txt")});

    const QString mirrored = work.filePath(QStringLiteral("kopie"));
    ASSERT_TRUE(QDir().mkpath(mirrored));
    // A recursive get recreates the source folder by its own name, baum, inside the target.
    const Result gotTree = RunZarnik({QStringLiteral("get"), QStringLiteral("-r"), host + tree, mirrored}, environment, local);
    ASSERT_EQ(gotTree.exitCode, 0) << qPrintable(gotTree.Report());
    EXPECT_TRUE(gotTree.err.isEmpty()) << qPrintable(gotTree.Report());
    EXPECT_EQ(Contents(mirrored + QStringLiteral("/baum/a:b.txt")), QByteArray("A und B\n"));
    EXPECT_EQ(Contents(mirrored + QStringLiteral("/baum/x\\y")), QByteArray("X\\Y\r\n"));
    EXPECT_EQ(Contents(mirrored + QStringLiteral("/baum/unter/c.txt")), QByteArray("C\n"));

    // And back: a tree sent into a '/' folder lands under its own names.
    ASSERT_TRUE(QDir().mkpath(start + QStringLiteral("/zurueck")));
    // The mirrored tree goes back under zurueck, which was created beforehand as the target
    // folder.
    const Result putTree = RunZarnik({QStringLiteral("put"), QStringLiteral("-r"), mirrored + QStringLiteral("/baum"),
                                      host + start + QStringLiteral("/zurueck")},
                                     environment, local);
    ASSERT_EQ(putTree.exitCode, 0) << qPrintable(putTree.Report());
    // The backslash name and the nested folder both arrive unchanged.
    EXPECT_EQ(Contents(start + QStringLiteral("/zurueck/baum/x\\y")), QByteArray("X\\Y\r\n"));
    EXPECT_EQ(Contents(start + QStringLiteral("/zurueck/baum/unter/c.txt")), QByteArray("C\n"));
}

// ---- zarnik stations ----

class StationsCliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }
    QString Path(const QString& name) const { return work.filePath(name); }
    Result Stations(const QProcessEnvironment& environment) const {
        return RunZarnik({QStringLiteral("stations")}, environment, work.path());
    }
    // Each run reads the given phone book directly.
    QProcessEnvironment Environment(const QString& stations) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZARNIK_SERVER_STATIONS"), stations);
        // No bus: the phone book is read without the server.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nicht/da"));
        return environment;
    }
    QTemporaryDir work;
};

TEST_F(StationsCliTest, ListsEachStationOnceAndNamesWhatTheServerCouldNotDial) {
    const QString book = Path(QStringLiteral("telefonbuch"));
    // A comment line and a quoted Name are part of what is read: the listing shows the name
    // without quotes.
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/lager")), "; Kommentar\nNumber=0815-1234\nName=\"Lager Nord\"\n"));
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/archiv")),
                          "Number=0815-2000\nName=Archiv\nHost=archiv.example.net\nUser=zarnik\nPort=2222\n"));
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/bastel")), "Number=0815-3000\nHost=bastel\n"));
    // What the server passes over, each named.
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/kopie")), "Number=08152000\nName=Kopie\n"));
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/ohne-nummer")), "Name=Ohne\n"));
    ASSERT_TRUE(QDir().mkpath(IniOf(book + QStringLiteral("/ordner-statt-datei"))));
    // More than 65536 bytes, so this file is refused by its size.
    ASSERT_TRUE(WriteFile(IniOf(book + QStringLiteral("/zu-gross")), "Number=0815-9000\n" + QByteArray(70000, ';')));
    // A symbolic link to an existing station is passed over, not listed twice.
    ASSERT_EQ(::symlink("lager", QFile::encodeName(book + QStringLiteral("/verweis")).constData()), 0);
    // No station, and nothing to say.
    ASSERT_TRUE(QDir().mkpath(book + QStringLiteral("/leer")));
    ASSERT_TRUE(WriteFile(book + QStringLiteral("/LIESMICH.txt"), "Stationen\n"));

    const Result run = Stations(Environment(book));
    // Exit code 1 because stations were passed over, while the usable ones are still printed.
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    // Lines come in folder-name order (archiv, bastel, lager), not by number. The columns are
    // number, name, kind and place; the SSH place shows the user and port only when they are
    // given.
    EXPECT_EQ(run.out, QStringLiteral("0815-2000\tArchiv\tSSH\tzarnik@archiv.example.net:2222\n"
                                      "0815-3000\tbastel\tSSH\tbastel\n"
                                      "0815-1234\tLager Nord\tOrdner\t%1/lager\n")
                           .arg(book))
        << qPrintable(run.Report());
    // Messages also follow folder order; kopie loses its number to archiv, which sorts earlier.
    const QStringList passedOver{
        QStringLiteral("kopie wird übergangen: die Nummer 08152000 wählt schon die Station im Ordner %1/archiv").arg(book),
        QStringLiteral("ohne-nummer wird übergangen: station.ini nennt keine Nummer"),
        QStringLiteral("ordner-statt-datei wird übergangen: station.ini ist keine gewöhnliche Datei"),
        QStringLiteral("verweis wird übergangen: der Ordner ist eine symbolische Verknüpfung"),
        QStringLiteral("zu-gross wird übergangen: station.ini ist größer als 65.536 Bytes")};
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The exact count proves that leer and LIESMICH.txt produced no line.
    ASSERT_EQ(lines.size(), passedOver.size()) << qPrintable(run.Report());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("zarnik: Die Station im Ordner %1/").arg(book)) &&
                    lines[i].contains(passedOver[i]))
            << qPrintable(lines[i]);
}

TEST_F(StationsCliTest, ListsTheServersOwnStationsThenTheUsersAsTheServerAsksThem) {
    ASSERT_TRUE(WriteFile(IniOf(Path(QStringLiteral("config/zarnikdata/stations/eigene"))),
                          "Number=0815-5000\nName=Eigene\nHost=eigene.example.net\n"));
    // Without ZARNIK_SERVER_STATIONS the default places apply; XDG_CONFIG_HOME moves the user's
    // own stations into the work folder.
    QProcessEnvironment environment = Environment(QString());
    environment.remove(QStringLiteral("ZARNIK_SERVER_STATIONS"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    const Result run = Stations(environment);
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << qPrintable(run.Report());
    // The built-in demo station comes first, the user's own station last.
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("0815-4711\tZARNIK!data Demo-Station\tOrdner\t")))
        << qPrintable(run.Report());
    EXPECT_EQ(lines.last(), QStringLiteral("0815-5000\tEigene\tSSH\teigene.example.net")) << qPrintable(run.Report());
}

TEST_F(StationsCliTest, AnUnreadablePhoneBookIsNamedWithItsCode) {
    // The phone book folder is missing, so the message carries the system's reason for ENOENT.
    const Result run = Stations(Environment(Path(QStringLiteral("fehlt"))));
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    EXPECT_EQ(run.err, QStringLiteral("zarnik: Das Telefonbuch %1 ist nicht lesbar: nicht gefunden\n")
                           .arg(Path(QStringLiteral("fehlt"))))
        << qPrintable(run.Report());
}

// ---- The bash completion ----

TEST_F(StationsCliTest, CompletionOffersThePhoneBooksNumbersAndTheSshConfigsHostsWhereTheNumberStands) {
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty()) GTEST_SKIP() << "no bash";
    ASSERT_TRUE(WriteFile(IniOf(Path(QStringLiteral("telefonbuch/lager"))), "Number=0815-1234\n"));
    // Of the config's Host names, a wildcard pattern and a negated name are not offered, leaving
    // archiv and bastel.
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("home/.ssh/config")),
                          "Host archiv\n  HostName 192.0.2.7\nHost *.example.net bastel !fremd\n"));
    QProcessEnvironment environment = Environment(Path(QStringLiteral("telefonbuch")));
    environment.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
    const auto offered = [&](const QString& words) {
        QProcess bash;
        bash.setProcessEnvironment(environment);
        // $1 is the completion script to source, and $2 becomes the first word of COMP_WORDS.
        // COMP_CWORD points at the last word, and the offers are printed sorted.
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("source \"$1\"; COMP_WORDS=(\"$2\" %1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                   "_zarnik; printf '%s\\n' \"${COMPREPLY[@]}\" | sort")
                        .arg(words),
                    QStringLiteral("bash"), QStringLiteral(ZARNIK_COMPLETION), QStringLiteral(ZARNIK_PROGRAM)});
        // A completion that hangs is killed after the guard time, and whatever it printed so far
        // is compared.
        if (!bash.waitForFinished(HangGuardMs)) bash.kill();
        return QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QStringList numbers{QStringLiteral("0815-1234"), QStringLiteral("archiv"), QStringLiteral("bastel")};
    EXPECT_EQ(offered(QStringLiteral("ls \"\"")), numbers);
    // The -b option and its argument are skipped, so the next word is again the station's place.
    EXPECT_EQ(offered(QStringLiteral("-b befehle \"\"")), numbers);
    // The prefix "a" leaves only archiv.
    EXPECT_EQ(offered(QStringLiteral("get -r a")), QStringList{QStringLiteral("archiv")});
    // Where the path stands, no number.
    EXPECT_EQ(offered(QStringLiteral("ls archiv \"\"")), QStringList());
}

}  // namespace
