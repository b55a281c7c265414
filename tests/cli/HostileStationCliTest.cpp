// zarnik against a station server of the test's own that lists what it likes: a
// flood of entries, a folder that cannot be entered. zarnik holds no listing
// whole: ls prints as the entries come, get -r plans within its bound and says so
// when a folder passes it, and a walk that fails leaves nothing made here.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Commands.h"
#include "LocalTree.h"
#include "ScriptedStation.h"

using namespace cli_test;

namespace {

const QString HostileNumber = QStringLiteral("0815-6000");

class HostileStationCliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }
    void Start() {
        QString error;
        ASSERT_TRUE(station.Start(&error)) << qPrintable(error);
    }
    Result Zarnik(const QStringList& arguments, const std::function<void(const QByteArray&)>& onOutput = nullptr) {
        return RunZarnikAside(arguments, station.Environment(), work.path(), onOutput);
    }

    QTemporaryDir work;
    ScriptedStation station;
};

// The flood goes on until lines have come out, or far beyond where one that held
// every entry would print its first.
TEST_F(HostileStationCliTest, ListingAFloodPrintsEachEntryAsItComes) {
    station.floodFolder = QStringLiteral("C:\\");
    station.floodMost = 2'000'000;
    bool printed = false;
    station.enough = [&] { return printed; };
    Start();
    const Result run = Zarnik({QStringLiteral("ls"), HostileNumber}, [&](const QByteArray& out) { printed = out.contains('\n'); });
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.Report().left(2000));
    EXPECT_LT(station.flooded, station.floodMost) << "nothing was printed before the listing ended";
    EXPECT_EQ(run.out.count(QLatin1Char('\n')), station.flooded);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("-             1 2001-02-03 14:05:09 F0.DAT\n"))) << qPrintable(run.out.left(200));
}

TEST_F(HostileStationCliTest, GetRecursiveOfAFolderBeyondItsBoundStopsItAndSaysSo) {
    station.folders[QStringLiteral("C:\\")] = {{QStringLiteral("T"), true}};
    station.floodFolder = QStringLiteral("C:\\T");
    station.floodBatch = 16384;
    station.floodMost = 2 * cli::Commands::MaxTreeEntries;
    Start();
    const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), HostileNumber, QStringLiteral("C:\\T"), work.path()});
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report().left(2000));
    EXPECT_TRUE(run.err.contains(QStringLiteral("zarnik: Station 0815-6000: C:\\T: mehr als 1.048.576 Einträge")))
        << qPrintable(run.Report().left(2000));
    // The listing was stopped, not read to its end; nothing was made or fetched.
    EXPECT_TRUE(station.calls.contains(QStringLiteral("Abort"))) << qPrintable(station.calls.join(' '));
    EXPECT_FALSE(station.calls.contains(QStringLiteral("Copy")));
    EXPECT_TRUE(Tree(work.path()).isEmpty()) << qPrintable(Tree(work.path()).join(' '));
}

// T\X is listed as a folder, but the station has none of that name (it is a file
// now): the walk fails before anything is made here.
TEST_F(HostileStationCliTest, AListedFolderThatCannotBeEnteredLeavesNoFolderHere) {
    station.folders[QStringLiteral("C:\\")] = {{QStringLiteral("T"), true}};
    station.folders[QStringLiteral("C:\\T")] = {{QStringLiteral("A.TXT"), false}, {QStringLiteral("SUB"), true}, {QStringLiteral("X"), true}};
    station.folders[QStringLiteral("C:\\T\\SUB")] = {};
    Start();
    const QString target = work.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));
    const Result run = Zarnik({QStringLiteral("get"), QStringLiteral("-r"), HostileNumber, QStringLiteral("C:\\T"), target});
    EXPECT_EQ(run.exitCode, 4) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.contains(QStringLiteral("zarnik: Station 0815-6000: C:\\T\\X: Datei/Ordner nicht gefunden")))
        << qPrintable(run.Report());
    EXPECT_TRUE(Tree(target).isEmpty()) << qPrintable(Tree(target).join(' '));
}

}  // namespace
