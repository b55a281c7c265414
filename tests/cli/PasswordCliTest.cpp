// Where zarnik's password comes from, and what it does with it: a password file's
// first line exactly as it stands or not at all, read no further than that line,
// standard input for "-", and no core dump of a process that holds one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "SftpFixture.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

// This is the number that writeStation records for the station and that every run addresses.
const QString Number = QStringLiteral("0815-2000");
// The fixture accepts this password alone, and the tests write it into password files or standard
// input.
const QByteArray Password = "Pw-Geheim-4711";

// A station that takes this password alone, and counts the logins it lets in.
class PasswordCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A GTEST_SKIP in SetUp also skips the test body, so no test runs without the SFTP tools.
        if (const QString missing = standin_test::SftpFixture::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("maschine/LIESMICH.TXT")), "hallo\n"));
        QString error;
        ASSERT_TRUE(sftp.start(work.filePath(QStringLiteral("maschine")), 0, &error, QString::fromLatin1(Password)))
            << qPrintable(error);
        ASSERT_TRUE(sftp.writeStation(work.filePath(QStringLiteral("telefonbuch/maschine")), Number));
        // The bus is built here rather than as a plain member because it needs the path of `work`,
        // and a skip above must leave it unbuilt. The extra SSH_AUTH_SOCK entry has no value.
        bus = std::make_unique<StationBus>(work.filePath(QStringLiteral("telefonbuch")), true,
                                           QStringList{QStringLiteral("SSH_AUTH_SOCK=")});
        ASSERT_TRUE(bus->Start()) << qPrintable(bus->ErrorString());
    }

    // Members are destroyed in reverse order, so `work` is removed only after `bus` and `sftp` are
    // gone.
    QTemporaryDir work;
    standin_test::SftpFixture sftp;
    std::unique_ptr<StationBus> bus;
};

// `kind` chooses whether `content` goes into a plain file, into a FIFO whose writer stays open, or
// onto zarnik's standard input.
struct PasswordFileCase {
    const char* name;
    QByteArray content;
    enum class Kind { File, FifoKeptOpen, StandardInput } kind;
    int exitCode;
    const char* says;  // part of stderr; empty: nothing
};

void PrintTo(const PasswordFileCase& c, std::ostream* os) { *os << c.name; }

// Mixing in WithParamInterface gives the parameterized test the fixture's SetUp and members.
class PasswordFileTest : public PasswordCliTest, public ::testing::WithParamInterface<PasswordFileCase> {};

TEST_P(PasswordFileTest, GivesItsFirstLineAsItStandsOrNothing) {
    const PasswordFileCase& c = GetParam();
    QString file = work.filePath(QStringLiteral("passwort"));
    int writer = -1;
    QByteArray input;
    switch (c.kind) {
        case PasswordFileCase::Kind::File:
            ASSERT_TRUE(WriteFile(file, c.content));
            break;
        case PasswordFileCase::Kind::FifoKeptOpen:
            // Its writer stays after the line: the line is all there is for now.
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            // Opening with O_RDWR returns at once, even though no reader exists yet. O_CLOEXEC
            // keeps this descriptor out of zarnik, so the only writer is the test process.
            writer = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, c.content.constData(), static_cast<size_t>(c.content.size())), c.content.size());
            break;
        case PasswordFileCase::Kind::StandardInput:
            // "-" selects standard input, and `content` is fed to zarnik there.
            file = QStringLiteral("-");
            input = c.content;
            break;
    }
    const Result run = RunZarnik({QStringLiteral("--password-file"), file, QStringLiteral("ls"), Number},
                                 bus->Environment(), work.path(), input);
    // The writer is closed only after zarnik has ended. While it is open, a read past the first
    // line would wait instead of seeing the end of the file.
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.Report());
    // An empty `says` means nothing is checked on stderr.
    if (*c.says) EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << qPrintable(run.Report());
    if (c.exitCode == 0) {
        EXPECT_TRUE(run.out.contains(QStringLiteral("LIESMICH.TXT"))) << qPrintable(run.Report());
        EXPECT_EQ(sftp.passwordLogins(), 1);
    } else {
        // Nothing was tried with a password it does not hold.
        EXPECT_EQ(sftp.passwordLogins(), 0);
    }
}

// WithANulByte builds its bytes with an explicit length of 6, so the junk after the NUL is part of
// the content. NoUtf8 holds a byte that is not valid UTF-8, and both are expected to fail with
// exit code 2. In StandardInput a further "ls" line follows the password, and the run still
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Files, PasswordFileTest,
    ::testing::Values(
        PasswordFileCase{"ALine", Password + "\n", PasswordFileCase::Kind::File, 0, ""},
        PasswordFileCase{"WithoutALineEnd", Password, PasswordFileCase::Kind::File, 0, ""},
        PasswordFileCase{"WithANulByte", Password + QByteArray("\0junk\n", 6), PasswordFileCase::Kind::File, 2,
                         "enthält ein Nullbyte"},
        PasswordFileCase{"NoUtf8", "Pw-\xff-4711\n", PasswordFileCase::Kind::File, 2, "ist kein UTF-8-Text"},
        PasswordFileCase{"AFifoWhoseWriterStays", Password + "\n", PasswordFileCase::Kind::FifoKeptOpen, 0, ""},
        PasswordFileCase{"StandardInput", Password + "\nls\n", PasswordFileCase::Kind::StandardInput, 0, ""}),
    [](const ::testing::TestParamInfo<PasswordFileCase>& info) { return std::string(info.param.name); });

// "--password-file -" and "-b -" both claim standard input. The run must fail with code 2 before
// any login is tried.
TEST_F(PasswordCliTest, StandardInputServesThePasswordOrTheCommandsNotBoth) {
    const Result run = RunZarnik({QStringLiteral("--password-file"), QStringLiteral("-"), QStringLiteral("-b"),
                                  QStringLiteral("-"), Number},
                                 bus->Environment(), work.path(), Password + "\nls\n");
    EXPECT_EQ(run.exitCode, 2) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.contains(QStringLiteral("nur eines von beiden"))) << qPrintable(run.Report());
    EXPECT_EQ(sftp.passwordLogins(), 0);
}

// A process that holds a password writes no core dump, whatever the limit says.
TEST_F(PasswordCliTest, AProcessHoldingThePasswordWritesNoCoreDump) {
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    // The test only goes on when the core file would land as a plain file in the working
    // directory. A '/' would send it elsewhere, and a '|' would pipe it to a handler.
    const QByteArray corePattern = pattern.open(QIODevice::ReadOnly) ? pattern.readAll().trimmed() : QByteArray();
    if (!corePattern.startsWith("core") || corePattern.contains('/') || corePattern.contains('|'))
        GTEST_SKIP() << "core dumps go elsewhere here: " << corePattern.constData();
    ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("passwort")), Password + "\n"));
    const QString folder = work.filePath(QStringLiteral("lauf"));
    ASSERT_TRUE(QDir().mkpath(folder));

    QProcess zarnik;
    zarnik.setProcessEnvironment(bus->Environment());
    zarnik.setWorkingDirectory(folder);
    // This runs in the child before exec. The child gets a session of its own, and its core limit
    // is raised to unlimited, so only zarnik itself can prevent a dump.
    zarnik.setChildProcessModifier([] {
        ::setsid();
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
    });
    zarnik.start(QStringLiteral(ZARNIK_PROGRAM),
                 {QStringLiteral("--password-file"), work.filePath(QStringLiteral("passwort")), QStringLiteral("-b"),
                  QStringLiteral("-"), Number});
    ASSERT_TRUE(zarnik.waitForStarted(HangGuardMs));
    // Logged in, and waiting for its next command with the password at hand.
    zarnik.write("lpwd\n");
    QByteArray out;
    while (!out.contains('\n') && zarnik.waitForReadyRead(HangGuardMs)) out += zarnik.readAllStandardOutput();
    ASSERT_TRUE(out.contains(QFile::encodeName(folder))) << out.constData() << zarnik.readAllStandardError().constData();
    ::kill(static_cast<pid_t>(zarnik.processId()), SIGQUIT);
    ASSERT_TRUE(zarnik.waitForFinished(HangGuardMs));
    EXPECT_EQ(zarnik.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

}  // namespace
