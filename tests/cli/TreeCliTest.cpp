// zarnik get -r in one request of many files, and get of a pattern: the tree
// arrives byte for byte with the times of its files and folders; the first failure
// stops it without harming what arrived, a move removes only the originals that
// arrived; a pattern fetches what matches in its folder, as sftp's get does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

const QString Number = QStringLiteral("0815-3000");
// 2001-02-03 14:05:09 UTC.
constexpr qint64 Early = 981209109;

// A station of the test's own: C:\ORDNER with 24 files over three folders, each of
// other bytes, one of them empty, the folders with times of their own.
void WriteStation(const QString& station) {
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-3000\nName=Viele Dateien\n"));
    for (int i = 0; i < 24; ++i) {
        const QString folder = i < 12 ? QString() : i < 20 ? QStringLiteral("/A") : QStringLiteral("/A/B");
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/ORDNER") + folder +
                                  QStringLiteral("/F%1.DAT").arg(i, 2, 10, QLatin1Char('0')),
                              QByteArray(i * 997, static_cast<char>('a' + i))));
    }
    ASSERT_TRUE(SetModified(station + QStringLiteral("/C/ORDNER/A/B"), Early));
    ASSERT_TRUE(SetModified(station + QStringLiteral("/C/ORDNER/A"), Early + 86400));
    ASSERT_TRUE(SetModified(station + QStringLiteral("/C/ORDNER"), Early + 2 * 86400));
}

// Every file under `copy` is the original's, byte for byte, and nothing hidden is
// left; `apart` is a folder of the test's own.
void ExpectOnlyWholeFiles(const QString& copy, const QString& original, const QString& apart = QString()) {
    for (const QString& name : Tree(copy)) {
        if (!apart.isEmpty() && name.startsWith(apart)) continue;
        EXPECT_FALSE(QFileInfo(name).fileName().startsWith(QLatin1Char('.'))) << qPrintable(name);
        const QFileInfo info(copy + QLatin1Char('/') + name);
        if (info.isFile())
            EXPECT_EQ(Contents(info.filePath()), Contents(original + QLatin1Char('/') + name)) << qPrintable(name);
    }
}

struct TreeCase {
    const char* name;
    bool blocked;  // a folder of the file's name stands where A/F15.DAT is to go
    bool move;
    bool intoFolder = true;  // into a folder that exists, else as the target named
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TreeCliTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeCliTest, FetchesTheWholeTreeOrStopsAtTheFirstFailure) {
    const TreeCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/viele"));
    ASSERT_NO_FATAL_FAILURE(WriteStation(station));
    const QString original = station + QStringLiteral("/C/ORDNER");
    const QString target = work.filePath(c.intoFolder ? QStringLiteral("ziel") : QStringLiteral("neu"));
    const QString copy = c.intoFolder ? target + QStringLiteral("/ORDNER") : target;
    // With --move the originals go: what arrived is held against a copy made first.
    const QString before = work.filePath(QStringLiteral("vorher"));
    ASSERT_TRUE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original, before}) == 0);
    if (c.intoFolder) ASSERT_TRUE(QDir().mkpath(target));
    if (c.blocked) ASSERT_TRUE(WriteFile(copy + QStringLiteral("/A/F15.DAT/drin"), "bleibt"));

    StationBus bus(work.filePath(QStringLiteral("stationen")), true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());
    QStringList arguments{QStringLiteral("get"), QStringLiteral("-r")};
    if (c.move) arguments << QStringLiteral("--move");
    const Result run = RunZarnik(arguments << Number << QStringLiteral("C:\\ORDNER") << target, bus.Environment(),
                                 work.path());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    ExpectOnlyWholeFiles(copy, before, QStringLiteral("A/F15.DAT"));
    if (!c.blocked) {
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report());
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
        EXPECT_EQ(Tree(copy), Tree(before));
        // Each file's time and each folder's, the top's too.
        const QStringList all = Tree(before) << QString();
        for (const QString& name : all)
            EXPECT_EQ(ModifiedSeconds(copy + QLatin1Char('/') + name), ModifiedSeconds(before + QLatin1Char('/') + name))
                << qPrintable(name);
        // Moved: the station keeps its folders and no file.
        if (c.move) EXPECT_EQ(Tree(original), (QStringList{QStringLiteral("A"), QStringLiteral("A/B")}));
        return;
    }
    // One failure, said once, naming the file; the folder in its way is as it was.
    // This machine refused, not the station.
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("zarnik: Station 0815-3000: C:\\ORDNER\\A\\F15.DAT: ")))
        << qPrintable(run.Report());
    EXPECT_EQ(Contents(copy + QStringLiteral("/A/F15.DAT/drin")), QByteArray("bleibt"));
    EXPECT_TRUE(QFile::exists(original + QStringLiteral("/A/F15.DAT")));
    // Moved: exactly the originals of the files that arrived are gone.
    for (const QString& name : Tree(before)) {
        if (name.startsWith(QLatin1String("A/F15.DAT")) || QFileInfo(before + QLatin1Char('/') + name).isDir()) continue;
        EXPECT_EQ(QFile::exists(original + QLatin1Char('/') + name),
                  !c.move || !QFileInfo(copy + QLatin1Char('/') + name).isFile())
            << qPrintable(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeCliTest,
                         ::testing::Values(TreeCase{"IntoAFolder", false, false},
                                           TreeCase{"AsTheTargetNamed", false, false, false},
                                           TreeCase{"Blocked", true, false},
                                           TreeCase{"Moving", false, true},
                                           TreeCase{"MovingOneFails", true, true}),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

struct PatternCase {
    const char* name;
    QStringList get;     // the options and the path, after get
    int exitCode;
    QStringList arrives;  // the target's tree
    const char* says;     // on stderr, or empty for nothing
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class PatternCliTest : public ::testing::TestWithParam<PatternCase> {};

// C:\GLOB holds A.TXT, B.TXT, LANG.TXT, C.DAT and the folder SUB with S.TXT.
TEST_P(PatternCliTest, FetchesWhatMatchesInItsFolder) {
    const PatternCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/muster"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-3000\nName=Muster\n"));
    for (const char* name : {"A.TXT", "B.TXT", "LANG.TXT", "C.DAT", "SUB/S.TXT"})
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/GLOB/") + QLatin1String(name), QByteArray(name) + "\n"));
    ASSERT_TRUE(SetModified(station + QStringLiteral("/C/GLOB/SUB"), Early));
    const QString target = work.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));
    StationBus bus(work.filePath(QStringLiteral("stationen")), true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    QStringList arguments{QStringLiteral("get")};
    arguments << c.get;
    arguments.insert(arguments.size() - 1, Number);
    const Result run = RunZarnik(arguments << target, bus.Environment(), work.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.Report());
    EXPECT_EQ(Tree(target), c.arrives) << qPrintable(run.Report());
    for (const QString& name : Tree(target))
        if (QFileInfo(target + QLatin1Char('/') + name).isFile())
            EXPECT_EQ(Contents(target + QLatin1Char('/') + name), name.toUtf8() + "\n");
    if (c.arrives.contains(QStringLiteral("SUB"))) EXPECT_EQ(ModifiedSeconds(target + QStringLiteral("/SUB")), Early);
    if (*c.says)
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << qPrintable(run.Report());
    else
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternCliTest,
    ::testing::Values(
        PatternCase{"Star", {QStringLiteral("C:\\GLOB\\*.TXT")}, 0,
                    {QStringLiteral("A.TXT"), QStringLiteral("B.TXT"), QStringLiteral("LANG.TXT")}, ""},
        PatternCase{"QuestionMark", {QStringLiteral("C:\\GLOB\\?.TXT")}, 0,
                    {QStringLiteral("A.TXT"), QStringLiteral("B.TXT")}, ""},
        PatternCase{"NothingMatches", {QStringLiteral("C:\\GLOB\\*.XYZ")}, 4, {},
                    "zarnik: Station 0815-3000: C:\\GLOB\\*.XYZ: kein Eintrag passt auf dieses Muster"},
        PatternCase{"AFolderWithoutRecursion", {QStringLiteral("C:\\GLOB\\S*")}, 1, {},
                    "zarnik: Station 0815-3000: C:\\GLOB\\SUB: ist ein Ordner (mit get -r holen)"},
        PatternCase{"FoldersAndFilesWithRecursion", {QStringLiteral("-r"), QStringLiteral("C:\\GLOB\\[SC]*")}, 0,
                    {QStringLiteral("C.DAT"), QStringLiteral("SUB"), QStringLiteral("SUB/S.TXT")}, ""}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

}  // namespace
