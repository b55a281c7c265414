// Ctrl-C during a download, on a terminal: the stand-in at line speed (not
// instant), so the download is still running when SIGINT comes. The progress
// line shows it running; afterwards nothing of the file is left and the program
// ends with 130. The same for a folder's tree, its files on the line at once,
// either way.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

TEST(InterruptCliTest, CtrlCDuringADownloadAbortsItLeavesNoFileAndEndsWith130) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // A station of the test's own whose file takes minutes at line speed.
    const QString station = work.filePath(QStringLiteral("stationen/gross"));
    ASSERT_TRUE(QDir().mkpath(station + QStringLiteral("/C")));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"),
                          "Number=0815-1234\nName=Grosse Station\n"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/GROSS.BIN"), QByteArray(4 << 20, 'x')));
    const QString target = work.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));

    StationBus bus(work.filePath(QStringLiteral("stationen")), false);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("get"), QStringLiteral("0815-1234"),
                           QStringLiteral("C:\\GROSS.BIN"), target},
                          bus.Environment(), work.path()));
    // The progress line, rewritten in place, says the download runs.
    ASSERT_TRUE(run.WaitFor("GROSS.BIN")) << run.Output().constData();
    ASSERT_TRUE(run.WaitFor("%")) << run.Output().constData();
    EXPECT_TRUE(run.Output().contains('\r')) << run.Output().constData();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Finish(), 130) << run.Output().constData();
    EXPECT_TRUE(run.Output().contains("zarnik: Abgebrochen.")) << run.Output().constData();
    // No partial file, and nothing hidden either.
    EXPECT_TRUE(
        QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << qPrintable(QDir(target)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                          .join(' '));
}

// Each file takes minutes at line speed: Ctrl-C finds the tree on its way.
TEST(InterruptCliTest, CtrlCDuringATreeAbortsItAndLeavesNothing) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/gross"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-1234\nName=Grosse Station\n"));
    for (const char* name : {"A.BIN", "SUB/B.BIN", "SUB/C.BIN"})
        ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/GROSS/") + QLatin1String(name), QByteArray(4 << 20, 'x')));
    const QString target = work.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));
    StationBus bus(work.filePath(QStringLiteral("stationen")), false);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("get"), QStringLiteral("-r"), QStringLiteral("0815-1234"),
                           QStringLiteral("C:\\GROSS"), target},
                          bus.Environment(), work.path()));
    // The request's line: its files and bytes, the first file on its way.
    ASSERT_TRUE(run.WaitFor(" Dateien")) << run.Output().constData();
    ASSERT_TRUE(run.WaitFor("%")) << run.Output().constData();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Finish(), 130) << run.Output().constData();
    EXPECT_EQ(run.Output().count("zarnik: Abgebrochen."), 1) << run.Output().constData();
    // No file, not a hidden one, and no folder made for them.
    EXPECT_EQ(Tree(target), QStringList()) << qPrintable(Tree(target).join(' '));
}

// The other way: a tree put onto the station, the first file on its way.
TEST(InterruptCliTest, CtrlCDuringATreeSentLeavesNothingOnTheStation) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString station = work.filePath(QStringLiteral("stationen/ziel"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-1234\nName=Zielstation\n"));
    ASSERT_TRUE(QDir().mkpath(station + QStringLiteral("/C/ZIEL")));
    for (const char* name : {"A.BIN", "SUB/B.BIN", "SUB/C.BIN"})
        ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("GROSS/")) + QLatin1String(name), QByteArray(4 << 20, 'x')));
    StationBus bus(work.filePath(QStringLiteral("stationen")), false);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());

    TerminalRun run;
    ASSERT_TRUE(run.Start({QStringLiteral("put"), QStringLiteral("-r"), QStringLiteral("0815-1234"),
                           QStringLiteral("GROSS"), QStringLiteral("C:\\ZIEL")},
                          bus.Environment(), work.path()));
    ASSERT_TRUE(run.WaitFor(" Dateien")) << run.Output().constData();
    ASSERT_TRUE(run.WaitFor("%")) << run.Output().constData();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Finish(), 130) << run.Output().constData();
    EXPECT_EQ(run.Output().count("zarnik: Abgebrochen."), 1) << run.Output().constData();
    // No file, not a hidden one, and no folder made for them; the originals stay.
    EXPECT_EQ(Tree(station + QStringLiteral("/C/ZIEL")), QStringList())
        << qPrintable(Tree(station + QStringLiteral("/C/ZIEL")).join(' '));
    EXPECT_EQ(Tree(work.filePath(QStringLiteral("GROSS"))).size(), 4);
}

}  // namespace
