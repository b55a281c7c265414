// zarnik against the stand-in server on a private session bus, run as a person or
// a script runs it: exit codes, stdout, stderr, and the files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <utility>

#include "LocalTree.h"
#include "PrivateSessionBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

const QString DemoNumber = QStringLiteral("0815-4711");
// The demo station's drive C as a local folder; its files, sizes and times are the reference that
// each download and listing is checked against, so the tests follow whatever that folder holds.
const QString DemoDriveC = QStringLiteral(ZARNIK_DEMO_STATION "/C");

// One private bus for all these tests; the servers it starts answer at once.
class StandinCliTest : public ::testing::Test {
protected:
    // Runs once per suite, and each derived fixture below inherits it, so each of those suites
    // gets its own bus in turn. A failed start is stored rather than asserted so that every test
    // fails in SetUp with the bus's own message instead of running against no bus.
    static void SetUpTestSuite() {
        // Passed on to the servers the bus starts, so that they answer at once.
        bus = new test_support::PrivateSessionBus({QStringLiteral("ZARNIK_SERVER_INSTANT=1")});
        if (!bus->start()) startError = bus->errorString();
    }
    // Resetting the shared static to null keeps it from pointing at a freed bus between one
    // suite's teardown and the next suite's setup.
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    // Runs before each test: a bus that failed to start, or a temporary folder that could not be
    // made, stops the test here.
    void SetUp() override {
        ASSERT_TRUE(startError.isEmpty()) << qPrintable(startError);
        ASSERT_TRUE(work.isValid());
    }
    // The system environment with only the bus address replaced, so zarnik reaches this suite's
    // private bus and no other.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        return environment;
    }
    // Runs zarnik with the test's own folder as working folder, so relative targets such as
    // "spiegel" land inside it; `input` is what zarnik reads on stdin.
    Result Zarnik(const QStringList& arguments, const QByteArray& input = QByteArray()) const {
        return RunZarnik(arguments, Environment(), work.path(), input);
    }
    QString Path(const QString& name) const { return work.filePath(name); }

    // Shared by all tests of a suite and created and destroyed by the static hooks above.
    static inline test_support::PrivateSessionBus* bus = nullptr;
    static inline QString startError;
    // A fresh folder per test, removed with the fixture; tests that expect nothing to arrive check
    // that it stays empty.
    QTemporaryDir work;
};

TEST_F(StandinCliTest, MirrorsTheDemoStationsDriveCByteForByteWithItsTimes) {
    // "-r" fetches the whole of "C:\" recursively into "spiegel", relative to the test's folder.
    const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), DemoNumber,
                               QStringLiteral("C:\\"), QStringLiteral("spiegel")});
    // ASSERT rather than EXPECT, so that no file comparisons run after a failed run.
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    // Not on a terminal: nothing on stdout for a download, nothing on stderr.
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
    const QString mirror = Path(QStringLiteral("spiegel"));
    // The reference list comes from the local demo folder, not from zarnik.
    const QStringList names = Tree(DemoDriveC);
    // Without this guard an empty demo folder would pass, since two empty trees compare equal.
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(Tree(mirror), names);
    for (const QString& name : names) {
        const QFileInfo original(DemoDriveC + QLatin1Char('/') + name);
        const QString copy = mirror + QLatin1Char('/') + name;
        // Each entry must be of the same kind as the original, folder or file.
        EXPECT_EQ(QFileInfo(copy).isDir(), original.isDir()) << qPrintable(name);
        // Only files are compared byte for byte, while the time check below applies to folders as
        // well.
        if (!original.isDir())
            EXPECT_EQ(Contents(copy), Contents(original.filePath())) << qPrintable(name);
        // The station lists times to the second.
        EXPECT_EQ(ModifiedSeconds(copy), ModifiedSeconds(original.filePath())) << qPrintable(name);
    }
}

// Lists C:\TOOLS, which holds one folder and one file, and expects exactly one line per entry.
TEST_F(StandinCliTest, ListsFoldersFirstOneLineEachOnStdoutAlone) {
    const Result run = Zarnik({QStringLiteral("ls"), DemoNumber, QStringLiteral("C:\\TOOLS")});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
    // SkipEmptyParts drops the empty piece after the final newline, so a listing of two entries
    // gives two lines.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << qPrintable(run.Report());
    // A folder line begins with 'd' and ends with a space and the folder's name.
    EXPECT_TRUE(lines[0].startsWith(QLatin1Char('d')) &&
                lines[0].endsWith(QStringLiteral(" ZDATASCR")))
        << qPrintable(lines[0]);
    // The expected size is read from the local original, so the check holds whatever that file's
    // length is.
    const QString size =
        QString::number(QFileInfo(DemoDriveC + QStringLiteral("/TOOLS/NOTIZEN.TXT")).size());
    // A file line begins with '-' and shows its size as a separate word between spaces.
    EXPECT_TRUE(lines[1].startsWith(QLatin1Char('-')) &&
                lines[1].contains(QLatin1Char(' ') + size + QLatin1Char(' ')) &&
                lines[1].endsWith(QStringLiteral(" NOTIZEN.TXT")))
        << qPrintable(lines[1]);
    // Written into a pipe, the listing carries no carriage returns and no escape character.
    EXPECT_FALSE(run.out.contains(QLatin1Char('\r')) || run.out.contains(QChar(0x1b)));
}

// A single file saved under a name of its own choosing in the working folder.
TEST_F(StandinCliTest, GetsOneFileUnderAnotherNameAndLeavesNothingElse) {
    const Result run =
        Zarnik({QStringLiteral("get"), DemoNumber,
                QStringLiteral("C:\\TOOLS\\ZDATASCR\\ZARSCR32.EXE"), QStringLiteral("neu.exe")});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    const QString original = DemoDriveC + QStringLiteral("/TOOLS/ZDATASCR/ZARSCR32.EXE");
    EXPECT_EQ(Contents(Path(QStringLiteral("neu.exe"))), Contents(original));
    EXPECT_EQ(ModifiedSeconds(Path(QStringLiteral("neu.exe"))), ModifiedSeconds(original));
    // The working folder holds neu.exe and nothing beside it.
    EXPECT_EQ(Tree(work.path()), QStringList{QStringLiteral("neu.exe")});
}

// The station finds a name given in another case; the file arrives under the
// station's spelling, or under the name the target gives.
TEST_F(StandinCliTest, GetsAFileNamedInAnotherCaseAsTheStationSpellsItOrAsTheTargetSays) {
    // The station's spelling is upper case; the request below names the file in lower case.
    const QString original = DemoDriveC + QStringLiteral("/TOOLS/NOTIZEN.TXT");
    // With "." as the target, the file takes the station's spelling, NOTIZEN.TXT; with a name
    // given, it takes exactly that name, "notiz.txt".
    for (const auto& [target, arrives] :
         {std::pair{QStringLiteral("."), QStringLiteral("NOTIZEN.TXT")},
          std::pair{QStringLiteral("notiz.txt"), QStringLiteral("notiz.txt")}}) {
        SCOPED_TRACE(qPrintable(target));
        // A separate folder for each case, so that Tree(folder) shows only what that run left
        // behind.
        const QString folder = Path(arrives + QStringLiteral(".ordner"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // RunZarnik is called directly so that the working folder is `folder`, which is what "."
        // resolves to.
        const Result run = RunZarnik({QStringLiteral("get"), DemoNumber,
                                      QStringLiteral("c:\\tools\\notizen.txt"), target},
                                     Environment(), folder);
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
        EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty()) << qPrintable(run.Report());
        EXPECT_EQ(Tree(folder), QStringList{arrives});
        EXPECT_EQ(Contents(folder + QLatin1Char('/') + arrives), Contents(original));
    }
}

// One run that must fail: its zarnik arguments, the exit code it must end with, and a piece of
// text stderr must contain.
struct FailureCase {
    // Becomes the test's name through the name generator of the instantiation below.
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* onStderr;
    const char* input = "";  // on stdin, a command file's lines for "-b -"
};

class StandinCliFailureTest : public StandinCliTest,
                              public ::testing::WithParamInterface<FailureCase> {};

// Every failure must give the expected code and reason, print nothing on stdout, and leave the
// working folder empty.
TEST_P(StandinCliFailureTest, EndsWithItsCodeAndSaysWhyInGerman) {
    const FailureCase& c = GetParam();
    const Result run = Zarnik(c.arguments, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.onStderr))) << c.onStderr << "\n"
                                                                 << qPrintable(run.Report());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    // Nothing arrived anywhere.
    EXPECT_TRUE(Tree(work.path()).isEmpty())
        << qPrintable(Tree(work.path()).join(QLatin1Char(' ')));
}

// Exit codes, as the cases show: 2 for bad arguments, options or unreadable files, 3 when the
// station does not answer, 4 when the station lacks the path or it is a folder, and 1 when this
// machine refuses. A path without a drive is reported on C:, so "TOOLS\FEHLT.TXT" gives
// "C:\TOOLS\FEHLT.TXT". MissingDrive fixes only the message's start.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandinCliFailureTest,
    ::testing::Values(
        // The stand-in's phone book has no such number: the station does not answer.
        FailureCase{
            "UnknownNumber",
            {QStringLiteral("ls"), QStringLiteral("0815-0000")},
            3,
            "zarnik: Station 0815-0000: Verbindung fehlgeschlagen: Gegenstelle antwortet nicht"},
        FailureCase{"UnknownNumberGet",
                    {QStringLiteral("get"), QStringLiteral("0815-0000"),
                     QStringLiteral("C:\\AUTOEXEC.BAT")},
                    3,
                    "Station 0815-0000: Verbindung fehlgeschlagen"},
        FailureCase{"MissingFolder",
                    {QStringLiteral("ls"), DemoNumber, QStringLiteral("C:\\FEHLT")},
                    4,
                    "zarnik: Station 0815-4711: C:\\FEHLT: Datei/Ordner nicht gefunden"},
        FailureCase{"MissingFile",
                    {QStringLiteral("get"), DemoNumber, QStringLiteral("TOOLS\\FEHLT.TXT")},
                    4,
                    "zarnik: Station 0815-4711: C:\\TOOLS\\FEHLT.TXT: Datei/Ordner nicht gefunden"},
        FailureCase{"FolderWithoutRecursion",
                    {QStringLiteral("get"), DemoNumber, QStringLiteral("C:\\TOOLS")},
                    4,
                    "Station 0815-4711: C:\\TOOLS: ist ein Ordner (mit get -r holen)"},
        FailureCase{
            "MissingDrive",
            {QStringLiteral("get"), QStringLiteral("-r"), DemoNumber, QStringLiteral("Q:\\")},
            4,
            "Station 0815-4711: Q:\\: "},
        FailureCase{"NoCommand", {}, 2, "Es fehlt der Befehl"},
        FailureCase{
            "UnknownCommand", {QStringLiteral("mv"), DemoNumber}, 2, "Unbekannter Befehl: mv (ls, get, put, stations oder -b DATEI)"},
        FailureCase{"PutWithoutLocalFile", {QStringLiteral("put"), DemoNumber}, 2,
                    "put erwartet [-r] [--move] NUMMER LOKAL [ZIEL] oder [-r] [--move] LOKAL NUMMER:ZIEL."},
        FailureCase{"PasswordAsArgument",
                    {QStringLiteral("--password"), QStringLiteral("geheim"), QStringLiteral("ls"),
                     DemoNumber},
                    2,
                    "Ein Passwort wird nie als Argument angenommen"},
        FailureCase{"RecursionForList",
                    {QStringLiteral("ls"), QStringLiteral("-r"), DemoNumber},
                    2,
                    "-r und --move gelten nur für get und put."},
        // One request carries a whole tree: there are no connections to count.
        FailureCase{"NoParallelOption",
                    {QStringLiteral("-P"), QStringLiteral("8"), QStringLiteral("get"),
                     QStringLiteral("-r"), DemoNumber, QStringLiteral("C:\\")},
                    2,
                    "Unbekannte Option: -P"},
        // This machine's errors in German, not the system's English words.
        FailureCase{"UnreadablePasswordFile",
                    {QStringLiteral("--password-file"), QStringLiteral("/nicht/da"),
                     QStringLiteral("ls"), DemoNumber},
                    2,
                    "Die Passwortdatei /nicht/da ist nicht lesbar: nicht gefunden"},
        FailureCase{"UnreadableCommandFile",
                    {QStringLiteral("-b"), QStringLiteral("/nicht/da"), DemoNumber},
                    2,
                    "Die Befehlsdatei /nicht/da ist nicht lesbar: nicht gefunden"},
        FailureCase{"CommandFileIsAFolder",
                    {QStringLiteral("-b"), QStringLiteral("/"), DemoNumber},
                    2,
                    "Die Befehlsdatei / ist nicht lesbar: ist ein Ordner"},
        FailureCase{"TargetNameTooLong",
                    {QStringLiteral("get"), QStringLiteral("-r"), DemoNumber,
                     QStringLiteral("C:\\TOOLS"), QString(300, QLatin1Char('n'))},
                    1,
                    ": Name zu lang"},
        // A get names the form it has where it stands: in a command file without the number.
        FailureCase{"GetWithoutPath",
                    {QStringLiteral("get"), DemoNumber},
                    2,
                    "zarnik: get erwartet [-r] [--move] NUMMER PFAD [ZIEL]."},
        FailureCase{"CommandFileGetWithoutPath",
                    {QStringLiteral("-b"), QStringLiteral("-"), DemoNumber},
                    2,
                    "zarnik: (Standardeingabe):1: get erwartet [-r] [--move] PFAD [ZIEL].",
                    "get --\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Points zarnik at a socket in the test's folder, where nothing listens, because that folder is
// still empty.
TEST_F(StandinCliTest, WithoutAServerOnTheBusEndsWithItsOwnCode) {
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + Path(QStringLiteral("kein-bus")));
    const Result run = RunZarnik({QStringLiteral("ls"), DemoNumber}, environment, work.path());
    // 5 is the code that none of the failure cases above use.
    EXPECT_EQ(run.exitCode, 5) << qPrintable(run.Report());
    // Only the message's start is fixed; what follows the colon is not checked.
    EXPECT_TRUE(
        run.err.startsWith(QStringLiteral("zarnik: Der ZARNIK!Data-Server ist nicht erreichbar: ")))
        << qPrintable(run.Report());
}

// A command file whose second line fails: with "-" before it the run goes on,
// without it the run ends there with that line's code, and the line after it never runs.
struct BatchCase {
    // Becomes the test's name through the instantiation's name generator.
    const char* name;
    // When true, the failing line is prefixed with "-".
    bool mayFail;
    // When true, the command file is "-" and its lines are fed on stdin.
    bool fromStdin;
};

class StandinCliBatchTest : public StandinCliTest,
                            public ::testing::WithParamInterface<BatchCase> {};

TEST_P(StandinCliBatchTest, StopsAtTheFirstFailingLineUnlessItStartsWithAMinus) {
    const BatchCase& c = GetParam();
    // The failing get is the third line, since the comment line counts, hence ":3:" below. "lcd
    // ablage" sends later downloads into that folder, "ls" prints ZARSCR32.EXE, and the get after
    // "bye" must never run.
    const QByteArray commands = QByteArray(
                                    "# Notizen holen\n"
                                    "cd TOOLS\n") +
                                (c.mayFail ? "-" : "") +
                                "get FEHLT.TXT\n"
                                "lcd ablage\n"
                                "get -r ZDATASCR\n"
                                "ls ZDATASCR\n"
                                "bye\n"
                                "get NOTIZEN.TXT\n";
    // The "lcd ablage" line needs this folder to exist already.
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("ablage")));
    QStringList arguments{QStringLiteral("-b"),
                          c.fromStdin ? QStringLiteral("-") : Path(QStringLiteral("befehle.txt")),
                          DemoNumber};
    // The file sits in the test's own folder, so this test does not require that folder to stay
    // empty.
    if (!c.fromStdin) {
        // Within this block the QFile is closed, and its bytes written, before zarnik reads the
        // file.
        QFile file(Path(QStringLiteral("befehle.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(commands);
    }
    const Result run = Zarnik(arguments, c.fromStdin ? commands : QByteArray());

    // The message names the command file as it was given, or "(Standardeingabe)" for stdin.
    const QString where =
        c.fromStdin ? QStringLiteral("(Standardeingabe)") : Path(QStringLiteral("befehle.txt"));
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("zarnik: %1:3: Station 0815-4711: C:\\TOOLS\\FEHLT.TXT: Datei/Ordner "
                       "nicht gefunden")
            .arg(where)))
        << qPrintable(run.Report());
    const QString fetched = Path(QStringLiteral("ablage/ZDATASCR/ZARSCR32.EXE"));
    if (c.mayFail) {
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.Report());
        EXPECT_EQ(Contents(fetched),
                  Contents(DemoDriveC + QStringLiteral("/TOOLS/ZDATASCR/ZARSCR32.EXE")));
        EXPECT_TRUE(run.out.contains(QStringLiteral(" ZARSCR32.EXE\n")))
            << qPrintable(run.Report());
    } else {
        // Without "-", the run ends with the failing line's own code, 4, the same code as a
        // missing file on the command line.
        EXPECT_EQ(run.exitCode, 4) << qPrintable(run.Report());
        EXPECT_FALSE(QFileInfo::exists(fetched));
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    }
    // Nothing after "bye" ran.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("ablage/NOTIZEN.TXT"))));
    // Both places the skipped get could have written to, before and after the lcd, must be empty.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("NOTIZEN.TXT"))));
}

// All four combinations of "-" or not and file or stdin.
INSTANTIATE_TEST_SUITE_P(Cases, StandinCliBatchTest,
                         ::testing::Values(BatchCase{"FailingLineWithMinus", true, false},
                                           BatchCase{"FailingLine", false, false},
                                           BatchCase{"FailingLineWithMinusFromStdin", true, true},
                                           BatchCase{"FailingLineFromStdin", false, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A batch "file" without an end of line, or with a line of megabytes: refused in
// words after a bounded read, quoting no more than the start of a line.
struct EndlessLineCase {
    // Becomes the test's name.
    const char* name;
    // An empty value makes the test write its own file into the test's folder instead.
    const char* file;        // a path, or empty for a written file of `line`
    // The number of 'x' bytes on the written file's first line, before "\nbye\n".
    qsizetype lineBytes;     // the written file's one line
    const char* says;
};

// Makes gtest show a case by its name instead of its raw bytes.
void PrintTo(const EndlessLineCase& c, std::ostream* os) { *os << c.name; }

class StandinCliEndlessLineTest : public StandinCliTest, public ::testing::WithParamInterface<EndlessLineCase> {};

TEST_P(StandinCliEndlessLineTest, IsRefusedInWordsAfterABoundedRead) {
    // fromLatin1 of "" gives an empty string, which selects the written file.
    QString file = QString::fromLatin1(GetParam().file);
    if (file.isEmpty()) {
        file = Path(QStringLiteral("befehle.txt"));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        // One line of `lineBytes` bytes, and then a "bye" that the run must not get to.
        written.write(QByteArray(GetParam().lineBytes, 'x') + "\nbye\n");
    }
    const Result run = Zarnik({QStringLiteral("-b"), file, DemoNumber});
    // left(2000) keeps a failure report readable even if the long line was echoed.
    EXPECT_EQ(run.exitCode, 2) << qPrintable(run.Report().left(2000));
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(GetParam().says))) << qPrintable(run.err.left(2000));
    // Under 1000 characters on stderr shows that only the start of the line was quoted, even for a
    // 20 MiB line.
    EXPECT_LT(run.err.size(), 1000) << "the line was quoted whole";
}

// /dev/zero never yields a newline, and 20 × 1024 × 1024 = 20,971,520 bytes is far over 16,384, so
// both are refused by length. The 10,000-byte line fits within the limit, so it is read whole and
// refused as an unknown command that quotes its first characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandinCliEndlessLineTest,
    ::testing::Values(EndlessLineCase{"DevZero", "/dev/zero", 0, "länger als 16.384 Bytes"},
                      EndlessLineCase{"TwentyMegabytes", "", 20 * 1024 * 1024, "länger als 16.384 Bytes"},
                      EndlessLineCase{"AnUnknownCommandOfSomeLength", "", 10000, "Unbekannter Befehl: xxxxx"}),
    [](const ::testing::TestParamInfo<EndlessLineCase>& info) { return std::string(info.param.name); });

}  // namespace
