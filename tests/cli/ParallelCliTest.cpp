// zarnik get -r over several connections at once (-P): the same tree as over one,
// the first failure stops it without harming what arrived, Ctrl-C aborts every
// connection's download, and each further connection logs in as the first did.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "LocalTree.h"
#include "SftpFixture.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

const QString Number = QStringLiteral("0815-3000");

// A station of the test's own: C:\ORDNER with 24 files over three folders, each of
// other bytes, one of them empty.
void WriteStation(const QString& station) {
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"),
                          "Number=0815-3000\nName=Viele Dateien\n"));
    for (int i = 0; i < 24; ++i) {
        const QString folder = i < 12 ? QString() : i < 20 ? QStringLiteral("/A") : QStringLiteral("/A/B");
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/ORDNER") + folder +
                                  QStringLiteral("/F%1.DAT").arg(i, 2, 10, QLatin1Char('0')),
                              QByteArray(i * 997, static_cast<char>('a' + i))));
    }
}

// Every file under `copy` is the original's, byte for byte, and nothing hidden is
// left; `apart` is a folder of the test's own.
void ExpectOnlyWholeFiles(const QString& copy, const QString& original,
                          const QString& apart = QString()) {
    for (const QString& name : Tree(copy)) {
        if (!apart.isEmpty() && name.startsWith(apart)) continue;
        EXPECT_FALSE(QFileInfo(name).fileName().startsWith(QLatin1Char('.'))) << qPrintable(name);
        const QFileInfo info(copy + QLatin1Char('/') + name);
        if (info.isFile())
            EXPECT_EQ(Contents(info.filePath()), Contents(original + QLatin1Char('/') + name))
                << qPrintable(name);
    }
}

struct ParallelCase {
    const char* name;
    QString connections;
    bool blocked;  // a folder of the file's name stands where F15.DAT is to go
    bool move = false;
};

class ParallelCliTest : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelCliTest, FetchesTheWholeTreeOrStopsAtTheFirstFailure) {
    const ParallelCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/viele"));
    ASSERT_NO_FATAL_FAILURE(WriteStation(station));
    const QString original = station + QStringLiteral("/C/ORDNER");
    const QString copy = work.filePath(QStringLiteral("ziel/ORDNER"));
    // With --move the originals go: what arrived is held against a copy made first.
    const QString before = work.filePath(QStringLiteral("vorher"));
    ASSERT_TRUE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original, before}) == 0);
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("ziel"))));
    if (c.blocked) ASSERT_TRUE(WriteFile(copy + QStringLiteral("/A/F15.DAT/drin"), "bleibt"));

    StationBus bus(work.filePath(QStringLiteral("stationen")), true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());
    QStringList arguments{QStringLiteral("-P"), c.connections, QStringLiteral("get"),
                          QStringLiteral("-r")};
    if (c.move) arguments << QStringLiteral("--move");
    const Result run = RunZarnik(arguments << Number << QStringLiteral("C:\\ORDNER")
                                           << work.filePath(QStringLiteral("ziel")),
                                 bus.Environment(), work.path());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    ExpectOnlyWholeFiles(copy, before, QStringLiteral("A/F15.DAT"));
    if (!c.blocked) {
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
        EXPECT_EQ(Tree(copy), Tree(before));
        for (const QString& name : Tree(before))
            EXPECT_EQ(ModifiedSeconds(copy + QLatin1Char('/') + name),
                      ModifiedSeconds(before + QLatin1Char('/') + name))
                << qPrintable(name);
        // Moved: the station keeps its folders and no file.
        if (c.move)
            EXPECT_EQ(Tree(original), (QStringList{QStringLiteral("A"), QStringLiteral("A/B")}));
        return;
    }
    // One failure, said once, naming the file; the folder in its way is as it was.
    // This machine refused, not the station.
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("zarnik: Station 0815-3000: C:\\ORDNER\\A\\F15.DAT: ")))
        << qPrintable(run.Report());
    EXPECT_EQ(Contents(copy + QStringLiteral("/A/F15.DAT/drin")), QByteArray("bleibt"));
    // The files before it in the walk's order have all arrived.
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(QFileInfo(copy + QStringLiteral("/F%1.DAT").arg(i, 2, 10, QLatin1Char('0'))).isFile()) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelCliTest,
                         ::testing::Values(ParallelCase{"OneConnection", QStringLiteral("1"), false},
                                           ParallelCase{"FiveConnections", QStringLiteral("5"), false},
                                           ParallelCase{"OneConnectionBlocked", QStringLiteral("1"), true},
                                           ParallelCase{"FiveConnectionsBlocked", QStringLiteral("5"), true},
                                           ParallelCase{"FiveConnectionsMoving", QStringLiteral("5"), false, true}),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) {
                             return std::string(info.param.name);
                         });

// The processes whose parent is `parent`: zarnik's helpers.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, the fields after it do not.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent) children.push_back(pid);
    }
    return children;
}

struct InterruptCase {
    const char* name;
    bool helpersStopped;  // SIGSTOP'd before Ctrl-C: the first Ctrl-C must still end the run
};

class ParallelCliInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// At line speed every connection's file takes minutes: Ctrl-C finds them all running.
TEST_P(ParallelCliInterruptTest, CtrlCAbortsEveryConnectionsDownloadAndLeavesNoFile) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/gross"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"),
                          "Number=0815-3000\nName=Grosse Dateien\n"));
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/GROSS/") + QLatin1String(name),
                              QByteArray(4 << 20, 'x')));
    const QString target = work.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));
    StationBus bus(work.filePath(QStringLiteral("stationen")), false);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("-P"), QStringLiteral("3"), QStringLiteral("get"),
                           QStringLiteral("-r"), Number, QStringLiteral("C:\\GROSS"), target},
                          bus.Environment(), work.path()));
    // Each connection's file shows on the progress line, the helpers' too.
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
        ASSERT_TRUE(run.WaitFor(name)) << run.Output().constData();
    if (GetParam().helpersStopped) {
        const std::vector<pid_t> helpers = ChildrenOf(run.Pid());
        ASSERT_EQ(helpers.size(), 2u);
        for (const pid_t helper : helpers) ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    }
    run.Signal(SIGINT);
    EXPECT_EQ(run.Finish(), 130) << run.Output().constData();
    EXPECT_EQ(run.Output().count("zarnik: Abgebrochen."), 1) << run.Output().constData();
    // The folder the walk made, and nothing in it: not a file, not a hidden one.
    EXPECT_EQ(Tree(target), QStringList{QStringLiteral("GROSS")});
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelCliInterruptTest,
                         ::testing::Values(InterruptCase{"HelpersRunning", false},
                                           InterruptCase{"HelpersStopped", true}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

// A station that takes a password alone: each further connection logs in with the
// one from the password file, which never appears on a command line. The station
// reads no file before all four have logged in.
TEST(ParallelCliLoginTest, EveryConnectionLogsInWithThePasswordGiven) {
    if (const QString missing = standin_test::SftpFixture::MissingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString machine = work.filePath(QStringLiteral("maschine"));
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(WriteFile(machine + QStringLiteral("/DATEN/D%1.TXT").arg(i),
                              QByteArray(100 + i, static_cast<char>('0' + i % 10))));
    standin_test::SftpFixture sftp;
    QString error;
    ASSERT_TRUE(sftp.start(machine, 0, &error, QStringLiteral("Geheim-42"), 4)) << qPrintable(error);
    ASSERT_TRUE(sftp.writeStation(work.filePath(QStringLiteral("telefonbuch/maschine")), Number));
    ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("passwort")), "Geheim-42\n"));
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("lokal"))));
    StationBus bus(work.filePath(QStringLiteral("telefonbuch")), true,
                   {QStringLiteral("SSH_AUTH_SOCK=")});
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    const Result run = RunZarnik(
        {QStringLiteral("--password-file"), work.filePath(QStringLiteral("passwort")),
         QStringLiteral("-P"), QStringLiteral("4"), QStringLiteral("get"), QStringLiteral("-r"),
         Number, QStringLiteral("C:\\DATEN"), work.filePath(QStringLiteral("lokal"))},
        bus.Environment(), work.path());
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    const QString copy = work.filePath(QStringLiteral("lokal/DATEN"));
    EXPECT_EQ(Tree(copy), Tree(machine + QStringLiteral("/DATEN")));
    ExpectOnlyWholeFiles(copy, machine + QStringLiteral("/DATEN"));
    EXPECT_EQ(sftp.passwordLogins(), 4);
}

}  // namespace
