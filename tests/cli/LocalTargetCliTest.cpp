// What zarnik does on this machine's side: folders below the target are made and
// entered without following a link, a file named where a folder was asked for is
// fetched or listed as sftp does, the top folder gets the station's time, ls
// lines up, and a file fetched under another name leaves no staging folder behind,
// even after SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "LocalTree.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

const QString LocalNumber = QStringLiteral("0815-1000");
// 2001-02-03 14:05:09 UTC and 2026-12-17 08:30:00 UTC: dates of other widths in words.
constexpr qint64 Early = 981209109;
constexpr qint64 Late = 1797496200;

bool Link(const QString& target, const QString& link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// A station of the test's own, C:\top with a.txt and sub\s.txt, on a private bus.
class LocalTargetCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        const QString station = Path(QStringLiteral("stationen/s"));
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-1000\nName=Eigene\n"));
        drive = station + QStringLiteral("/C");
        ASSERT_TRUE(WriteFile(drive + QStringLiteral("/top/a.txt"), "A"));
        ASSERT_TRUE(WriteFile(drive + QStringLiteral("/top/sub/s.txt"), "S"));
        ASSERT_TRUE(WriteFile(drive + QStringLiteral("/top/gross.txt"), QByteArray(123456, 'g')));
        ASSERT_TRUE(SetModified(drive + QStringLiteral("/top/a.txt"), Early));
        ASSERT_TRUE(SetModified(drive + QStringLiteral("/top/gross.txt"), Late));
        ASSERT_TRUE(SetModified(drive + QStringLiteral("/top/sub"), Late));
        ASSERT_TRUE(SetModified(drive + QStringLiteral("/top"), Early));
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("ziel"))));
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("anderswo"))));
    }
    void StartBus(bool instant) {
        bus = std::make_unique<StationBus>(Path(QStringLiteral("stationen")), instant);
        ASSERT_TRUE(bus->Start()) << qPrintable(bus->ErrorString());
    }
    Result Zarnik(const QStringList& arguments) const { return RunZarnik(arguments, bus->Environment(), work.path()); }
    QString Path(const QString& name) const { return work.filePath(name); }

    QTemporaryDir work;
    QString drive;
    std::unique_ptr<StationBus> bus;
};

struct LinkCase {
    const char* name;
    std::function<bool(const QString& work)> lay;  // the links, in the test's folder
    int exitCode;
    const char* says;  // on stderr, after the test's folder
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LocalLinkCliTest : public LocalTargetCliTest, public ::testing::WithParamInterface<LinkCase> {};

// Whatever a link below the target leads to stays as it was: "anderswo" holds
// a.txt with ORIGINAL before and after.
TEST_P(LocalLinkCliTest, NothingIsWrittenThroughALinkBelowTheTarget) {
    const LinkCase& c = GetParam();
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("anderswo/a.txt")), "ORIGINAL"));
    ASSERT_TRUE(c.lay(work.path()));
    StartBus(true);
    const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), LocalNumber, QStringLiteral("C:\\top"),
                               Path(QStringLiteral("ziel"))});
    EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.contains(work.path() + QLatin1Char('/') + QString::fromUtf8(c.says))) << qPrintable(run.Report());
    EXPECT_EQ(Tree(Path(QStringLiteral("anderswo"))), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(Contents(Path(QStringLiteral("anderswo/a.txt"))), QByteArray("ORIGINAL"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalLinkCliTest,
    ::testing::Values(
        LinkCase{"AFolderBelowTheTop",
                 [](const QString& w) {
                     return QDir().mkpath(w + QStringLiteral("/ziel/top")) &&
                            Link(w + QStringLiteral("/anderswo"), w + QStringLiteral("/ziel/top/sub"));
                 },
                 1, "ziel/top/sub: ist eine symbolische Verknüpfung"},
        LinkCase{"TheTopFolder",
                 [](const QString& w) { return Link(w + QStringLiteral("/anderswo"), w + QStringLiteral("/ziel/top")); },
                 1, "ziel/top: ist eine symbolische Verknüpfung"},
        // The server keeps a link where a file would land: a refusal of this machine.
        LinkCase{"AFile",
                 [](const QString& w) {
                     return QDir().mkpath(w + QStringLiteral("/ziel/top")) &&
                            Link(w + QStringLiteral("/anderswo/a.txt"), w + QStringLiteral("/ziel/top/a.txt"));
                 },
                 1, "ziel/top/a.txt: ist eine symbolische Verknüpfung"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The target the user names may itself be a link, as with cp and rsync.
TEST_F(LocalTargetCliTest, TheTargetNamedMayBeALinkToAFolder) {
    ASSERT_TRUE(QDir().rmdir(Path(QStringLiteral("ziel"))));
    ASSERT_TRUE(Link(Path(QStringLiteral("anderswo")), Path(QStringLiteral("ziel"))));
    StartBus(true);
    const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), LocalNumber, QStringLiteral("C:\\top"),
                               Path(QStringLiteral("ziel"))});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_EQ(Contents(Path(QStringLiteral("anderswo/top/sub/s.txt"))), QByteArray("S"));
}

// sftp fetches a file that get -r names, and lists one that ls names.
struct FileCase {
    const char* name;
    QStringList arguments;  // after the number
    const char* out;        // stdout, or empty
    const char* arrives;    // the file that arrives in the test's folder, or empty
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileNamedCliTest : public LocalTargetCliTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileNamedCliTest, IsFetchedOrListedAlone) {
    const FileCase& c = GetParam();
    StartBus(true);
    QStringList arguments = c.arguments;
    arguments.insert(arguments.first() == QLatin1String("ls") ? 1 : 2, LocalNumber);
    const Result run = Zarnik(arguments);
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
    const QString early = QDateTime::fromSecsSinceEpoch(Early).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(run.out, *c.out ? QString::fromUtf8(c.out).arg(early) : QString());
    if (*c.arrives) EXPECT_EQ(Contents(Path(QString::fromUtf8(c.arrives))), QByteArray("A"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNamedCliTest,
    ::testing::Values(FileCase{"GetRecursive", {QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("C:\\top\\a.txt"), QStringLiteral("neu.txt")}, "", "neu.txt"},
                      FileCase{"GetRecursiveIntoAFolder", {QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("C:\\top\\a.txt"), QStringLiteral("ziel")}, "", "ziel/a.txt"},
                      FileCase{"List", {QStringLiteral("ls"), QStringLiteral("C:\\top\\a.txt")}, "-             1 %1 a.txt\n", ""},
                      FileCase{"ListInAnotherCase", {QStringLiteral("ls"), QStringLiteral("c:\\TOP\\A.TXT")}, "-             1 %1 a.txt\n", ""}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Every folder of the copy gets the station's time, the top one too, whether it
// is made in the target or is the target.
TEST_F(LocalTargetCliTest, TheTopFolderGetsTheStationsTime) {
    StartBus(true);
    for (const QString& target : {QStringLiteral("ziel"), QStringLiteral("neu")}) {
        SCOPED_TRACE(qPrintable(target));
        const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), LocalNumber, QStringLiteral("C:\\top"), Path(target)});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
        const QString top = Path(target == QLatin1String("ziel") ? QStringLiteral("ziel/top") : target);
        EXPECT_EQ(ModifiedSeconds(top), Early);
        EXPECT_EQ(ModifiedSeconds(top + QStringLiteral("/sub")), Late);
    }
}

// Sizes and dates of other widths in words: every column stands where it stands
// on every line, the date as ISO.
TEST_F(LocalTargetCliTest, ListsInColumnsOfFixedWidth) {
    StartBus(true);
    QProcessEnvironment environment = bus->Environment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const Result run = RunZarnik({QStringLiteral("ls"), LocalNumber, QStringLiteral("C:\\top")}, environment, work.path());
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << qPrintable(run.out);
    static const QRegularExpression form(
        QStringLiteral("^[-d] [ 0-9]{13} [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.+)$"));
    const auto dated = [](qint64 seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = form.match(line);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
        EXPECT_EQ(match.capturedStart(1), 36) << qPrintable(line);
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("-             1 %1 a.txt").arg(dated(Early)))) << qPrintable(run.out);
    EXPECT_TRUE(lines.contains(QStringLiteral("-        123456 %1 gross.txt").arg(dated(Late)))) << qPrintable(run.out);
    EXPECT_TRUE(lines.contains(QStringLiteral("d             0 %1 sub").arg(dated(Late)))) << qPrintable(run.out);
}

// Killed while a file fetched under another name is on its way, a run leaves its
// staging folder; the next one in that folder removes it, and nothing of the
// user's, however it is named.
TEST_F(LocalTargetCliTest, AStagingFolderLeftBySigkillIsRemovedByTheNextRunAndNothingElse) {
    ASSERT_TRUE(WriteFile(drive + QStringLiteral("/GROSS.BIN"), QByteArray(4 << 20, 'x')));
    const QString target = Path(QStringLiteral("ziel"));
    const QStringList users{QStringLiteral(".zarnik-4000000-x.part"), QStringLiteral(".zarnik-AbC123"),
                            QStringLiteral(".zarnik-AbC123/drin.txt"), QStringLiteral("eigen.txt")};
    ASSERT_TRUE(WriteFile(target + QStringLiteral("/.zarnik-4000000-x.part"), "eigen"));
    ASSERT_TRUE(WriteFile(target + QStringLiteral("/.zarnik-AbC123/drin.txt"), "eigen"));
    ASSERT_TRUE(WriteFile(target + QStringLiteral("/eigen.txt"), "eigen"));
    StartBus(false);

    TerminalRun killed;
    ASSERT_TRUE(killed.Start({QStringLiteral("get"), LocalNumber, QStringLiteral("C:\\GROSS.BIN"), QStringLiteral("neu.bin")},
                             bus->Environment(), target));
    ASSERT_TRUE(killed.WaitFor("%")) << killed.Output().constData();
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish(), -1);
    ASSERT_GT(Tree(target).size(), users.size()) << "the killed run left no staging folder";

    const Result next = RunZarnik({QStringLiteral("get"), LocalNumber, QStringLiteral("C:\\top\\a.txt"), QStringLiteral("b.txt")},
                                  bus->Environment(), target);
    ASSERT_EQ(next.exitCode, 0) << qPrintable(next.Report());
    QStringList left = QStringList(users) << QStringLiteral("b.txt");
    left.sort();
    EXPECT_EQ(Tree(target), left) << qPrintable(Tree(target).join(' '));
    for (const QString& file : {QStringLiteral(".zarnik-4000000-x.part"), QStringLiteral(".zarnik-AbC123/drin.txt")})
        EXPECT_EQ(Contents(target + QLatin1Char('/') + file), QByteArray("eigen"));
}

}  // namespace
